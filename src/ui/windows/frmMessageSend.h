// SPDX-License-Identifier: GPL-3.0-or-later
// The send dialog: a text or URL message to any UIN.
#pragma once

#include <QPlainTextEdit>
#include <QPointer>
#include <QWidget>

#include <functional>

class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTabBar;

inline constexpr int MESSAGE_MAX_LENGTH = 450;

struct MessageRecord;
// A URL message's address and description in the code page used with peers, checked as the
// send dialog and the conversations check them; false, with the reason in a box, when refused.
bool CheckedUrlMessage(const QString& address, const QString& description, MessageRecord& record);

// A multi-line box that takes no character past its limit, whether typed, composed, pasted or
// dropped. A line break counts as the two characters (CR LF) it is sent as.
class LimitedTextEdit : public QPlainTextEdit
{
public:
    LimitedTextEdit(int limit, QWidget* parent);

    // The text as it is sent: line breaks as CR LF.
    QString SentText() const;
    int SentLength() const;

    std::function<void()> onSendRequested;                 // Ctrl+Enter
    std::function<void(int incoming, int room)> onRefused; // a paste or drop that does not fit

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    void insertFromMimeData(const QMimeData* source) override;

private:
    int Room() const; // what still fits, the selection counted as replaced
    int limit;
};

class frmMessageSend : public QWidget
{
    Q_OBJECT

public:
    // Opens the dialog; an open one is left as it is.
    static void Open();
    static frmMessageSend* Instance();
    // Opened for this UIN on the text or the URL tab, the keyboard in the message; an open one
    // is only brought forward, so nothing typed there is lost.
    static void OpenFor(std::int32_t uin, bool url);

    ~frmMessageSend() override;

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    frmMessageSend();

    void OnTabClick();
    // Ctrl+Tab and Ctrl+Shift+Tab: the next or previous tab, round the ends.
    void StepTab(int step);
    void OnSend();
    // The target UIN's conversation, where its history and the next messages are.
    void OnConversation();

    QGroupBox* frmUIN = nullptr;
    QLineEdit* txtUIN = nullptr;
    QTabBar* TabStrip = nullptr;
    QFrame* frmTextMSG = nullptr;
    LimitedTextEdit* txtMessage = nullptr;
    QFrame* frmURLMSG = nullptr;
    QLabel* Label1 = nullptr;
    QLineEdit* txtURLAdd = nullptr;
    QLabel* Label2 = nullptr;
    QLineEdit* txtURLDesc = nullptr;
    QPushButton* cmdSend = nullptr;
    QPushButton* cmdConversation = nullptr;

    static QPointer<frmMessageSend> instance;
};
