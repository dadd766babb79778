// The main window: the contact tree, the own status panel and the session menus.
#pragma once

#include <QMainWindow>
#include <QPointer>

#include <cstdint>
#include <string>

class QAction;
class QLabel;
class QStatusBar;
class QTreeWidget;
class QTreeWidgetItem;

inline constexpr int OFFLINE_IMAGE = 1;
inline constexpr int ONLINE_IMAGE = 2;

class frmICQMain : public QMainWindow
{
    Q_OBJECT

public:
    // The open main window, or nullptr.
    static frmICQMain* Instance();

    QTreeWidget* ContactTree() const { return tvwContact; }
    QString StatusPanelText() const;
    void SetStatusPanelText(const QString& text);

    // Appends a top-level node; pictures are 1-based into the offline/online list.
    QTreeWidgetItem* AppendContact(const QString& text, int picture);
    static void SetPicture(QTreeWidgetItem* node, int picture);
    static int Picture(const QTreeWidgetItem* node);

    ~frmICQMain() override;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    friend void OpenMainWindow();

    frmICQMain();

    void BuildMenus();
    void OnLogin();
    void OnClose();
    void OnStatus(std::int32_t code);

    QTreeWidget* tvwContact = nullptr;
    QStatusBar* StatusBar = nullptr;
    QLabel* statusPanel1 = nullptr;
    QAction* mnuLogin = nullptr;
    bool ending = false;

    static QPointer<frmICQMain> instance;
};
