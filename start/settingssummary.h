// The strip of the start window that shows the browsing settings at a glance: order,
// columns, border, page size, scroll mode and accent colour. Display only; a saved
// settings change rebuilds the whole start window. GUI thread only.
#pragma once

#include <QWidget>

namespace glimora {

struct Settings;

class SettingsSummary : public QWidget {
    Q_OBJECT
public:
    // A 270 x 30 strip built from the current settings in st.
    SettingsSummary(const Settings& st, QWidget* parent);
    ~SettingsSummary() override;

    // Resource file names of the pictures shown, left to right (order, columns, border,
    // badge, scroll mode).
    QStringList shownFiles() const { return files_; }

private:
    QStringList files_;
};

}  // namespace glimora
