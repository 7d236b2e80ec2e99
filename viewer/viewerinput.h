// Keeps the open viewer modal over the wall: an application event filter that holds the
// slot of the one open viewer, closes it on a left press on any other window of the
// program (the press goes no further), keeps all other pointer and key input away from
// the wall except its six navigation keys, and gives the viewer the right button
// wherever the press lands, in it or on the wall around it. GUI thread only.
#pragma once

#include <QObject>
#include <QPointer>

class QWidget;

namespace glimora::viewer {

class ViewerWindow;

class ViewerInput : public QObject {
    Q_OBJECT
public:
    // The one filter, installed on the application at first use.
    static ViewerInput* instance();

    // Makes v the open viewer.
    void watch(ViewerWindow* v);
    // The open viewer, or nullptr (a closed viewer awaiting deletion does not count).
    ViewerWindow* current() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit ViewerInput(QObject* parent);
    bool belongsToViewer(const QWidget* w) const;

    QPointer<ViewerWindow> current_;
    bool swallowRelease_ = false;
};

}  // namespace glimora::viewer
