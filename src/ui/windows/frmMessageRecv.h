// SPDX-License-Identifier: GPL-3.0-or-later
// The received-message window: every message that arrives, one after another, until closed.
#pragma once

#include <QPointer>
#include <QWidget>

#include <QPalette>

#include <cstdint>
#include <vector>

class PanelStatusBar;
class RichTextView;
struct MessageRecord;

// Teal, as the toolkit's colour value 0x808000 (low byte red, high byte blue).
inline constexpr std::uint32_t HEADER_COLOUR = 0x808000;
// The header's and the body's colours as toolkit values: the given ones on a light background;
// on a dark one a teal light enough for a contrast of at least 4.5:1, and the palette's text
// colour for the body.
struct MessageColours
{
    std::uint32_t header;
    std::uint32_t body;
};
MessageColours ColoursFor(const QPalette& palette);
// The contrast ratio of two colours as readability guidelines measure it, 1 to 21.
double ContrastRatio(const QColor& a, const QColor& b);

class frmMessageRecv : public QWidget
{
    Q_OBJECT

public:
    // The open window; opens a new, empty one when there is none.
    static frmMessageRecv* Open();
    static frmMessageRecv* Instance();

    void Show(const MessageRecord& message);
    RichTextView* View() const { return rtfMessage; }
    QString StatusPanelText() const;

    ~frmMessageRecv() override;

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    frmMessageRecv();

    void Insert(QStringView text);
    void Looked();

    RichTextView* rtfMessage = nullptr;
    PanelStatusBar* stBar = nullptr;
    // Senders whose messages arrived here since the user last looked at the window.
    std::vector<std::int32_t> unlooked_;
    // Some window systems hand a new window the focus as it appears, whatever it asks: only
    // a return to it, or a click, key or wheel in it, is the user's.
    bool leftOnce_ = false;

    static QPointer<frmMessageRecv> instance;
};
