// SPDX-License-Identifier: GPL-3.0-or-later
// What a peer sends, and what the user typed, is shown as the characters it holds: no window,
// tooltip, status bar or message box reads it as markup. Through the real windows, offscreen,
// with a server on the loopback.
#include "ClientTestHelpers.h"
#include "FlowFixture.h"
#include "protocol/session/ClientSession.h"

#include "Icq5Commands.h"

#include "protocol/session/modDeclaration.h"
#include "ui/toolkit/modNotifyWindows.h"
#include "ui/views/RichTextView.h"
#include "ui/windows/frmConversation.h"
#include "ui/windows/frmHistory.h"
#include "ui/windows/frmICQMain.h"
#include "ui/windows/frmListsManager.h"
#include "ui/windows/frmMessageRecv.h"

#include <QApplication>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTextDocument>
#include <QTimer>
#include <QToolTip>
#include <QTreeWidget>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Runs markup-laden texts through the real windows and compares what a reader would see with the
// raw characters. Texts take two routes: delivered by the fake peer into the message, conversation
// and history windows, or typed into the lists manager and followed to its panel, the contact
// list, a window title and a message box. Labels and tooltips pass through Shown, which applies
// Qt's own choice between plain and rich text, so a widget that would render the markup yields a
// different string and the comparison fails. The fixture deletes the history and lists windows
// before the base class tears down the rest.
struct Hostile
{
    std::string text;
    const char* word; // found by the search in this text alone
};

// Each entry is sent from the contact at the same index, so the logged-in contact list needs at
// least as many entries as this table. The letter c also occurs inside src and etc in the third
// text, so the single hit expected for the last entry holds only if the search matches whole
// words.
const std::vector<Hostile> HOSTILE = {
    {"<b>x</b>", "x"},
    {"<font size=7>big</font>", "big"},
    {"<img src=\"file:///etc/hostname\">", "hostname"},
    {"a & b <c>", "c"},
};

// What a label shows its reader: its text as it stands, or what the markup in it makes (an
// image as U+FFFC), the way Qt decides between the two.
QString Shown(const QLabel* label)
{
    // A missing label becomes a readable string, so the caller's comparison fails with a message
    // instead of dereferencing null.
    if (label == nullptr) {
        return QStringLiteral("(no label)");
    }
    const bool markup = label->textFormat() == Qt::RichText ||
                        (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(label->text()));
    if (!markup) {
        return label->text();
    }
    // A label holding <b>x</b> with AutoText ends up here and returns x, which no longer equals
    // the text that was sent.
    QTextDocument document;
    document.setHtml(label->text());
    return document.toPlainText();
}

// The tooltip the cell shows when the mouse rests on it.
QString ShownToolTip(QTreeWidget* tree, QTreeWidgetItem* item, int column)
{
    QToolTip::hideText();
    // visualRect answers in viewport coordinates, which is also what the help event needs, since
    // item views handle tooltips in their viewport.
    const QPoint at = tree->visualRect(tree->indexFromItem(item, column)).center();
    QHelpEvent rest(QEvent::ToolTip, at, tree->viewport()->mapToGlobal(at));
    // sendEvent delivers synchronously, so the test need not wait for the hover delay.
    QApplication::sendEvent(tree->viewport(), &rest);
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        // Qt shows tooltips in an internal QLabel subclass that can be found among the top-level
        // widgets by this object name. The label itself is needed because its text format decides
        // how the text is drawn.
        if (widget->objectName() == QLatin1String("qtooltip_label") && widget->isVisible()) {
            return Shown(qobject_cast<QLabel*>(widget));
        }
    }
    return QStringLiteral("(no tooltip)");
}

// Returns the first label with text inside panel1. Null, for a missing panel or only blank labels,
// is turned into "(no label)" by Shown.
QLabel* PanelLabel(QWidget* window)
{
    QWidget* panel = window->findChild<QWidget*>(QStringLiteral("panel1"));
    if (panel == nullptr) {
        return nullptr;
    }
    for (QLabel* label : panel->findChildren<QLabel*>()) {
        if (!label->text().isEmpty()) {
            return label;
        }
    }
    return nullptr;
}

class PeerTextFlowTest : public FlowTest
{
protected:
    void TearDown() override
    {
        QToolTip::hideText();
        // Deleting a null pointer does nothing, so a test that leaves one of these windows
        // unopened can share this teardown.
        delete frmHistory::Instance();
        delete frmListsManager::Instance();
        FlowTest::TearDown();
    }
};

TEST_F(PeerTextFlowTest, AMessagesMarkupIsShownAsItsCharactersInEveryWindow)
{
    LogIn();
    for (std::size_t i = 0; i < HOSTILE.size(); ++i) {
        const Hostile& c = HOSTILE[i];
        SCOPED_TRACE(c.text);
        const QString text = QString::fromLatin1(c.text);
        const auto from = static_cast<std::uint32_t>(Live().ContactList[i]);
        Deliver(peer.onlineMessage(from, icq5::MSG_TEXT, c.text));
        Sent(1);

        ASSERT_NE(frmMessageRecv::Instance(), nullptr);
        EXPECT_TRUE(frmMessageRecv::Instance()->View()->PlainText().contains(
            QString::number(from) + QStringLiteral(" says:\n") + text + QLatin1Char('\n')));
        const frmConversation* conversation =
            frmConversation::Open(static_cast<std::int32_t>(from), false);
        // After its time, "hh:mm" and two spaces.
        EXPECT_TRUE(conversation->View()->PlainText().contains(QStringLiteral("  ") + text + '\n'))
            << conversation->View()->PlainText().toStdString();

        frmHistory* history = frmHistory::Open();
        history->Search(QLatin1String(c.word));
        QTreeWidget* hits = history->Hits();
        // The history grows with each round, so exactly one hit also shows that the earlier
        // messages do not match this word.
        ASSERT_EQ(hits->topLevelItemCount(), 1);
        EXPECT_EQ(hits->topLevelItem(0)->text(2), text);
        // The cell's text is compared raw, but the tooltip is compared after Qt's markup decision:
        // handing Qt the bare <b>x</b> would give x here.
        EXPECT_EQ(ShownToolTip(hits, hits->topLevelItem(0), 2), text);
    }
}

TEST_F(PeerTextFlowTest, TypedMarkupIsShownAsTypedInTheStatusBarAndTheMessageBox)
{
    AcceptLoginDialog(QStringLiteral("123456"), QStringLiteral("pw"));
    frmListsManager::Open();
    frmListsManager* manager = frmListsManager::Instance();
    ASSERT_NE(manager, nullptr);
    auto* txtUIN = manager->findChild<QLineEdit*>(QStringLiteral("txtUIN"));
    auto* txtNickname = manager->findChild<QLineEdit*>(QStringLiteral("txtNickname"));
    auto* cmdAdd = manager->findChild<QPushButton*>(QStringLiteral("cmdAdd"));
    auto* txtNewNickname = manager->findChild<QLineEdit*>(QStringLiteral("txtNewNickname"));
    auto* cmdRename = manager->findChild<QPushButton*>(QStringLiteral("cmdRename"));
    // The controls are looked up by object name, so a renamed one stops the test here, before any
    // pointer is used.
    ASSERT_TRUE(txtUIN && txtNickname && cmdAdd && txtNewNickname && cmdRename);
    txtUIN->setText(QStringLiteral("555"));
    cmdAdd->click();
    ASSERT_TRUE(fake.boxes.empty());
    auto* tvwSaved = manager->findChild<QTreeWidget*>(QStringLiteral("tvwSaved"));
    ASSERT_NE(tvwSaved, nullptr);
    const QList<QTreeWidgetItem*> row =
        tvwSaved->findItems(QStringLiteral("555"), Qt::MatchExactly);
    ASSERT_EQ(row.size(), 1);
    // The new row is made current before the rename button is clicked in the loop below.
    tvwSaved->setCurrentItem(row.first());

    for (const QString& nickname : {QStringLiteral("<b>x</b>"), QStringLiteral("a & b <c>")}) {
        SCOPED_TRACE(nickname.toStdString());
        txtNewNickname->setText(nickname);
        cmdRename->click();
        EXPECT_EQ(Shown(PanelLabel(manager)),
                  QStringLiteral("555 is now called %1.").arg(nickname));
        ASSERT_EQ(mainWindow->ContactNodes(555).size(), 1U);
        EXPECT_EQ(mainWindow->ContactNodes(555).front()->text(0), nickname);
        EXPECT_EQ(frmConversation::Open(555, false)->windowTitle(),
                  nickname + QStringLiteral(" - Conversation"));
        // Removes the window so that the next nickname's title is read from a newly opened one.
        delete frmConversation::Find(555);
    }

    // The real box, closed as soon as it shows.
    const auto recorder = Live().seams.messageBox;
    // InstallWindowSeams may replace more than the message box. The whole set is therefore copied
    // first, the real box picked out of the installed set, and the copy put back with just that
    // one member changed.
    const auto others = Live().seams;
    InstallWindowSeams();
    const auto realBox = Live().seams.messageBox;
    Live().seams = others;
    Live().seams.messageBox = realBox;
    QString prompt = QStringLiteral("(no box)");
    // The click below blocks in the modal box's own event loop, so the closing step has to be
    // queued beforehand. It fires inside that loop, reads the prompt and accepts the box. If
    // another kind of widget or none is modal, the prompt keeps "(no box)" and the check fails.
    QTimer::singleShot(0, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            prompt = Shown(box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label")));
            box->accept();
        }
    });
    txtUIN->setText(QStringLiteral("<img src=\"file:///etc\">"));
    cmdAdd->click();
    Live().seams.messageBox = recorder;
    // Rendered as markup, the image tag would collapse to a single U+FFFC and the prompt would not
    // start with the typed characters.
    EXPECT_TRUE(prompt.startsWith(QStringLiteral("\"<img src=\"file:///etc\">\" is not a UIN")))
        << prompt.toStdString();
}

} // namespace
