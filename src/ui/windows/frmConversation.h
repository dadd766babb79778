// SPDX-License-Identifier: GPL-3.0-or-later
// One contact's conversation: its history, newest at the bottom and older pages loaded as the
// user scrolls up, and a box to write the next message in. One window per contact.
#pragma once

#include "profile/HistoryStore.h"
#include "ui/views/RichTextView.h"
#include "ui/windows/frmMessageSend.h" // LimitedTextEdit

#include <QDate>
#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <vector>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

// Enter sends, Shift+Enter breaks the line.
class ConversationInput final : public LimitedTextEdit
{
public:
    using LimitedTextEdit::LimitedTextEdit;

protected:
    void keyPressEvent(QKeyEvent* event) override;
};

class frmConversation final : public QWidget
{
    Q_OBJECT

public:
    static constexpr int PAGE_MESSAGES = 50;
    // "hh:mm" and two spaces start each message's first line.
    static constexpr int TIME_LENGTH = 7;
    // A day's separator names it so: "Sunday 3 January 2027".
    static QString DayText(const QDate& day);

    // The peer's open conversation, or a new one showing its newest page. `activate` brings
    // it to the front with the keyboard; otherwise it shows without taking the focus.
    static frmConversation* Open(std::int32_t peer, bool activate = true);
    static frmConversation* Find(std::int32_t peer);
    static std::vector<frmConversation*> All();

    std::int32_t Peer() const { return peer_; }
    // Whether the user is looking at it: shown, not minimised, the active window.
    bool Seen() const;
    // Shows the page that holds this message, with the message selected.
    void ShowAt(std::int64_t id);
    // Loads the page before the oldest shown; false when there is none.
    bool LoadOlder();
    // Ctrl+F: the find bar, focused.
    void StartFind();
    // Searches this conversation for the words and shows the next hit; the hit count and
    // position go to the find bar's label.
    void FindNext();

    RichTextView* View() const { return rtfHistory; }
    ConversationInput* Input() const { return txtInput; }
    const std::vector<HistoryEntry>& Shown() const { return loaded_; }
    QLineEdit* FindBox() const { return txtFind; }
    // The contact's code page changed: the chooser says it and the page reads again in it.
    void ShowContactCodePage();

    ~frmConversation() override;

protected:
    void changeEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit frmConversation(std::int32_t peer);

    void WatchScrolling();
    void Rebuild(int keepEntry = -1);
    // Under a day's separator and a header when it starts the day or its side's run.
    void AppendEntry(const HistoryEntry& entry, const HistoryEntry* previous);
    void OnAdded(const HistoryEntry& entry);
    void OnDeliveryChanged(std::int64_t id, std::int32_t peer, Delivery state);
    // The shown message changed as `change` says: the page is drawn anew.
    void Restyle(std::int64_t id, std::int32_t peer,
                 const std::function<void(HistoryEntry&)>& change);
    void OnSendText();
    void OnSendUrl();
    void UpdateCounter();
    void UpdateAddButton();
    // The cancel button while messages wait, and the line about a server that does not answer.
    void UpdateWaiting();
    void UpdateSilence();
    void ShowStatus(std::int32_t status);
    void OnCodePageChosen();
    // The page drawn anew where the user reads it.
    void RedrawInPlace();

    std::int32_t peer_;
    std::vector<HistoryEntry> loaded_; // oldest first
    std::vector<int> firstParagraph_;  // of each loaded entry in the view: its time and text
    std::vector<RichTextView::Position> bodyEnd_; // of each loaded entry: where its text ends
    QString name_;                                // the peer's, as the headers show it
    bool hasNewest_ = true;
    bool hasOldest_ = false;
    bool rebuilding_ = false;
    std::vector<std::int64_t> hits_;
    int hit_ = -1;
    QString hitWords_;

    QVBoxLayout* layout_ = nullptr;
    RichTextView* rtfHistory = nullptr;
    QWidget* fraFind = nullptr;
    QLineEdit* txtFind = nullptr;
    QLabel* lblFound = nullptr;
    QLabel* lblStatus = nullptr;
    QComboBox* cboCodePage = nullptr;
    QPushButton* cmdAddContact = nullptr;
    QLabel* lblServer = nullptr;
    QPushButton* cmdCancelWaiting = nullptr;
    ConversationInput* txtInput = nullptr;
    QLabel* lblCount = nullptr;
    QPushButton* cmdSend = nullptr;
    QLineEdit* txtURLAdd = nullptr;
    QLineEdit* txtURLDesc = nullptr;
    QPushButton* cmdSendURL = nullptr;
};
