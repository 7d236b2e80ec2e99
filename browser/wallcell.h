// One cell of the wall: the picture label with its thumbnail centred on the accent colour
// and, when count labels are on, the count label and the three buttons laid over its
// top-left corner. GUI thread only.
#pragma once

#include <QLabel>
#include <QString>

class QImage;
class QMouseEvent;
class QPushButton;
class QWheelEvent;

namespace glimora {

struct Settings;

class WallCell : public QLabel {
    Q_OBJECT
public:
    // `position` is the 1-based place of the picture in the page as shown. The thumbnail
    // is shown at device pixels: `ratio` of its pixels to a point. The cell is sliew wide
    // and follows the wall's settings (ck, color, bigon, start, damouse); `marked`: the
    // picture carries a deletion mark.
    WallCell(const QString& path, int position, const QImage& thumbnail, qreal ratio, const Settings& settings,
             int sliew, bool marked, QWidget* parent = nullptr);

    QString path() const { return path_; }
    int position() const { return position_; }

    // The cell's buttons, or nullptr when count labels are off.
    QPushButton* countLabel() const { return count_; }
    QPushButton* favouriteButton() const { return favourite_; }
    QPushButton* markButton() const { return mark_; }
    QPushButton* folderButton() const { return folder_; }

signals:
    void pictureClicked(const QString& path);     // left press on the picture (bigon 1)
    void countClicked(const QString& path);       // the count label
    void folderClicked(const QString& path);      // "打开目录"
    void wheelTurned(int units, bool allColumns);  // a wheel turn over the picture

protected:
    void mousePressEvent(QMouseEvent* e) override;
    void wheelEvent(QWheelEvent* e) override;

private:
    QPushButton* makeButton(const QString& text, const QRect& geometry);

    QString path_;
    int position_;
    QString accent_;  // bgcolor
    bool bigon_;      // a press on the picture opens it
    bool damouse_;    // the plain wheel scrolls every column
    QPushButton* count_ = nullptr;
    QPushButton* favourite_ = nullptr;
    QPushButton* mark_ = nullptr;
    QPushButton* folder_ = nullptr;
};

}  // namespace glimora
