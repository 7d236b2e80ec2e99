// What is being browsed: the image list, its page plan, the pictures dropped one by one
// and the deletion marks. The window cycle owns one and hands it to the start window and
// the wall; library functions take the part they work on.
#pragma once

#include <QList>
#include <QStringList>

namespace glimora {

// Page plan: pages of image-list indices.
using PagePlan = QList<QList<int>>;

struct Browsing {
    QStringList n_pics_dict;  // index -> full picture path, no path twice
    QStringList tz_pic;       // pictures dropped one by one, kept for the whole run
    PagePlan pics;            // the plan as loaded for the wall (may be reordered in place)
    int y_ini = 0;            // current page of the wall
    int y_pic = 0;            // page the start button prepares (always 0)
    int clear_pic = 0;        // 1 = pictures were deleted since the folder was chosen
    QStringList pic_del;      // deletion marks
};

}  // namespace glimora
