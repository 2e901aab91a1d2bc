#pragma once

#include <QList>
#include <QString>
#include <QWidget>

class AppState;
class QAbstractButton;

// The settings window's root: a fixed-width sidebar of eight tabs and, beside it, the selected tab's view.
//
// Switching tabs replaces the pane: the old tab view is deleted and the new one built afresh by
// makeTabView, so each tab starts again from the frame's inputs. Main thread only.
class SettingsView : public QWidget {
    Q_OBJECT
public:
    // Tab ids as the sidebar numbers them (not in display order).
    static constexpr int modelTab = 0;
    static constexpr int vocabularyTab = 1;
    static constexpr int shortcutsTab = 2;
    static constexpr int permissionsTab = 3;
    static constexpr int aboutTab = 4;
    static constexpr int formattingTab = 5;
    static constexpr int audioTab = 6;
    static constexpr int generalTab = 7;

    struct SidebarItem {
        int id;
        QString title;
        QString icon; // a freedesktop icon name
    };
    // The eight entries in display order, titles looked up anew on each call.
    static QList<SidebarItem> sidebarItems();

    static constexpr int sidebarWidth = 220;

    SettingsView(AppState& appState, int selectedTab, QWidget* parent = nullptr);

    int selectedTab() const { return selectedTabValue; }
    // What a sidebar click does; selecting the tab already shown changes nothing.
    void setSelectedTab(int tab);
    // The view of the selected tab.
    QWidget* pane() const { return paneWidget; }
    // The sidebar row of a tab id, or null.
    QAbstractButton* sidebarRow(int tab) const;

    // One tab's view with the inputs the frame gives it; any id but 0 to 6 gives the General tab.
    static QWidget* makeTabView(int tab, AppState& appState);

Q_SIGNALS:
    void selectedTabChanged(int tab);

private:
    void showPane();

    AppState& appState;
    int selectedTabValue;
    QWidget* sidebar;
    QWidget* paneHost;
    QWidget* paneWidget = nullptr;
};
