// The main window: the contact tree, the own status panel and the session menus.
#pragma once

#include <QMainWindow>
#include <QPointer>

#include <cstdint>
#include <string>

class ImageList;
class PanelStatusBar;
class QAction;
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

    // Appends a top-level node; pictures are 1-based into imgList.
    QTreeWidgetItem* AppendContact(const QString& text, int picture);
    void SetPicture(QTreeWidgetItem* node, int picture) const;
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

    ImageList* imgList = nullptr;
    QTreeWidget* tvwContact = nullptr;
    PanelStatusBar* StatusBar = nullptr;
    QAction* mnuLogin = nullptr;
    bool ending = false;

    static QPointer<frmICQMain> instance;
};
