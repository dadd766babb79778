// SPDX-License-Identifier: GPL-3.0-or-later
// Contacts > Lists Manager: the saved contacts with their nicknames, to add, rename and remove.
#pragma once

#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <optional>

class PanelStatusBar;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTreeWidget;

inline constexpr int NICKNAME_MAX_LENGTH = 20;

class frmListsManager : public QWidget
{
    Q_OBJECT

public:
    // Opens the dialog; an open one is left as it is.
    static void Open();
    static frmListsManager* Instance();
    // Opened with this saved contact selected and the keyboard in its new nickname; an open one
    // where another contact's new nickname is being typed is only brought forward.
    static void OpenToRename(std::int32_t uin);

    QString StatusPanelText() const;

    ~frmListsManager() override;

protected:
    bool event(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    frmListsManager();

    // The list again from the store, the same contact selected when it is still there.
    void Refill();
    std::optional<std::int32_t> SelectedUin() const;
    void OnSelectionChanged();
    void OnAdd();
    void OnRename();
    void OnRemove();

    QTreeWidget* tvwSaved = nullptr;
    QLabel* lblEmpty = nullptr;
    QGroupBox* fraAdd = nullptr;
    QLabel* lblUIN = nullptr;
    QLineEdit* txtUIN = nullptr;
    QLabel* lblNickname = nullptr;
    QLineEdit* txtNickname = nullptr;
    QLabel* lblNicknameRule = nullptr;
    QPushButton* cmdAdd = nullptr;
    QGroupBox* fraSelected = nullptr;
    QLabel* lblNewNickname = nullptr;
    QLineEdit* txtNewNickname = nullptr;
    QPushButton* cmdRename = nullptr;
    QPushButton* cmdRemove = nullptr;
    QPushButton* cmdClose = nullptr;
    PanelStatusBar* stBar = nullptr;

    // The contact whose nickname txtNewNickname was filled with; a refill that keeps it
    // selected leaves what the user is typing there.
    std::optional<std::int32_t> shownUin;
    bool refilling = false;

    static QPointer<frmListsManager> instance;
};
