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

class WallCell : public QLabel {
    Q_OBJECT
public:
    // `position` is the 1-based place of the picture in the page as shown. The thumbnail
    // is shown at device pixels: `ratio` of its pixels to a point.
    WallCell(const QString& path, int position, const QImage& thumbnail, qreal ratio = 1.0,
             QWidget* parent = nullptr);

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
    QPushButton* count_ = nullptr;
    QPushButton* favourite_ = nullptr;
    QPushButton* mark_ = nullptr;
    QPushButton* folder_ = nullptr;
};

}  // namespace glimora
