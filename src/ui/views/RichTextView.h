// SPDX-License-Identifier: GPL-3.0-or-later
// An append-only rich-text view for the received-message window. Text goes in at the end with
// the insertion format and is kept as paragraphs of characters with format runs; nothing is laid
// out when it arrives, only the paragraphs painted are, and their layouts are kept until the
// width or the font changes. Scrolling counts paragraphs (and lines of the top one), so only the
// last page's heights are ever needed. Like the debug log, the screen catches up at most every
// REFRESH_MS milliseconds, the first change after a quiet spell at the next event-loop turn.
// Text can be marked off in blocks (one received message each); with a limit set, the oldest
// blocks go once the newest `limit` fill the later chunks, a chunk at a time.
#pragma once

#include "ui/views/AppendOnlyChunks.h"

#include <QAbstractScrollArea>
#include <QColor>
#include <QString>
#include <QTimer>

#include <algorithm>
#include <compare>
#include <cstdint>
#include <deque>
#include <memory>
#include <unordered_map>
#include <vector>

class QTextLayout;
class RichTextAccessible;
class SteadyScrollBar;

class RichTextView : public QAbstractScrollArea
{
    Q_OBJECT
public:
    static constexpr int REFRESH_MS = 40;

    // A place between two characters: `offset` characters into the paragraph.
    struct Position
    {
        int paragraph = 0;
        int offset = 0;
        auto operator<=>(const Position&) const = default;
    };
    struct Run
    {
        QString text;
        QColor colour;
        bool italic = false;
        bool bold = false;
        QString link; // its target, or empty
        QString tip;  // shown when the pointer rests on it, or empty
    };

    explicit RichTextView(QWidget* parent = nullptr);
    ~RichTextView() override;

    // --- insertion, always at the end ---
    void SetInsertionColour(const QColor& colour);
    void SetInsertionItalic(bool on);
    void SetInsertionBold(bool on);
    // Text from here on is a link to `target` (underlined; a click opens it with the desktop's
    // handler, the pointer over it shows the target) until an empty target ends it.
    void SetInsertionLink(const QString& target);
    // Text from here on shows `tip` when the pointer rests on it, until an empty tip ends it.
    void SetInsertionTip(const QString& tip);
    // The insertion format becomes that of the text at the end, as a rich-text control's does
    // when its insertion point is put there.
    void MoveInsertionToEnd();
    // Plain text: nothing in it is interpreted. CRLF, a lone CR and a lone LF each end the
    // paragraph.
    void Append(QStringView text);
    // What is appended from here on is a new block; it begins with the last paragraph.
    void StartBlock();
    // Keeps at least the newest `blocks` blocks and lets older text go in whole chunks; 0 keeps
    // everything.
    void SetKeptBlocks(int blocks);
    int BlockCount() const { return static_cast<int>(blockStarts_.size()); }
    // Older blocks, oldest first, put before the first one, each as the runs it would have been
    // appended with (a run's line breaks end paragraphs as Append's do); the text put in ends
    // a paragraph of its own. They count towards the limit like any other, and go first. A view
    // scrolled up keeps showing what it showed; the selection stays on its text.
    void PrependBlocks(const std::vector<std::vector<Run>>& blocks);

    // --- reading ---
    int ParagraphCount() const { return static_cast<int>(paragraphs_.size()); }
    QString ParagraphText(int paragraph) const;
    QString PlainText() const; // the paragraphs joined by LF
    // Paragraph by paragraph, in order; an empty paragraph has none.
    std::vector<Run> Runs() const;

    // --- the viewport ---
    bool AtBottom() const { return follow_; }
    // Where the character after `position` is drawn, in viewport coordinates; a null rectangle
    // when its paragraph is not placed on the screen.
    QRect PositionRect(Position position) const;
    bool InView(Position position) const;
    Position PositionAt(QPoint point) const;
    void ScrollLines(int lines);
    void ScrollToTop();
    void ScrollToBottom();

    // --- selection; it never moves the insertion ---
    void Select(Position anchor, Position cursor);
    void SelectAll();
    bool HasSelection() const { return anchor_ != cursor_; }
    Position SelectionStart() const { return std::min(anchor_, cursor_); }
    Position SelectionEnd() const { return std::max(anchor_, cursor_); }
    QString SelectedText() const; // paragraphs joined by LF
    // The target of the link drawn at `point` in viewport coordinates, or empty; the tip there.
    QString LinkAt(QPoint point) const;
    QString TipAt(QPoint point) const;
    void Copy() const;

    // Positions as offsets into the plain text, for assistive technology.
    int CharacterCount() const;
    int OffsetOf(Position position) const;
    Position PositionOf(int offset) const;
    QString TextBetween(Position from, Position to) const; // paragraphs joined by LF
    // Scrolls only when the position is not wholly on the screen.
    void ScrollTo(Position position);

    // Brings the scroll bar and the screen up to date now instead of at the next refresh.
    void Flush();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    bool viewportEvent(QEvent* event) override;

private:
    friend class RichTextAccessible;

    static constexpr std::size_t CHUNK_CHARS = 64 * 1024;

    struct Format
    {
        QRgb colour = qRgb(0, 0, 0);
        bool italic = false;
        bool bold = false;
        std::uint32_t link = 0; // in notes_; 0 is none
        std::uint32_t tip = 0;  // the same
        bool operator==(const Format&) const = default;
    };
    struct Paragraph
    {
        std::uint32_t chunk = 0;
        std::uint32_t offset = 0;
        std::uint32_t length = 0;
        // Both counted from a fixed origin, so that the oldest paragraphs go (or older ones come)
        // without touching the others; FirstRunOf() and StartOf() give the current figures.
        std::uint32_t firstRun = 0; // its runs begin there, up to the next paragraph's
        std::int64_t start = 0;     // in the plain text
    };
    struct StoredRun
    {
        std::uint32_t start; // within the paragraph
        std::uint32_t format;
    };
    // A line of a paragraph, the unit of scrolling.
    struct Line
    {
        int paragraph = 0;
        int line = 0;
        auto operator<=>(const Line&) const = default;
    };
    struct Laid
    {
        std::unique_ptr<QTextLayout> layout;
        qreal height = 0;
    };
    struct Placed
    {
        int paragraph;
        qreal y; // the paragraph's top in the viewport
    };

    std::size_t FirstRunOf(const Paragraph& paragraph) const
    {
        return static_cast<std::uint32_t>(paragraph.firstRun - runBase_);
    }
    std::int64_t StartOf(const Paragraph& paragraph) const { return paragraph.start - charBase_; }
    QStringView TextOf(int paragraph) const;
    std::size_t RunsEnd(int paragraph) const;
    std::uint32_t RunEnd(int paragraph, std::size_t run) const;
    Position Clamped(Position position) const;
    std::uint32_t FormatIndex(const Format& format);
    std::uint32_t NoteIndex(const QString& note);
    const Format* FormatAt(QPoint point) const;
    void StartParagraph();
    void AppendToLast(QStringView piece);
    void DropOldestBlocks();
    void DropParagraphsBefore(int paragraph);

    const Laid& LayoutOf(int paragraph) const;
    int LineCountOf(int paragraph) const;
    Line LastPageTop() const;
    std::vector<Placed> Placement() const;
    void SetTop(Line top);
    void DropLayouts();
    void KeepLayoutsNear(int first, int last) const;

    int PageLines() const;
    void Announce();
    void ScheduleRefresh();
    void RefreshTimeout();
    void UpdateScrollBar();

    AppendOnlyChunks<char16_t, CHUNK_CHARS> text_;
    std::deque<Paragraph> paragraphs_;
    std::deque<StoredRun> runs_;
    std::uint32_t runBase_ = 0; // the firstRun of runs_.front(), modulo 2^32
    std::int64_t charBase_ = 0; // the start of paragraphs_.front()
    struct FormatHash
    {
        std::size_t operator()(const Format& f) const
        {
            return std::hash<std::uint64_t>()(
                (std::uint64_t{f.colour} << 32) ^ (std::uint64_t{f.link} << 2) ^
                (std::uint64_t{f.tip} << 17) ^ (f.italic ? 1U : 0U) ^ (f.bold ? 2U : 0U));
        }
    };
    std::vector<Format> formats_;
    std::unordered_map<Format, std::uint32_t, FormatHash> formatIndex_;
    std::vector<QString> notes_{QString()}; // the links' targets and the tips
    std::unordered_map<QString, std::uint32_t> noteIndex_;
    QString pressedLink_; // a press on a link opens it when released there, unmoved
    Format insertion_;
    std::uint32_t insertionIndex_ = 0;
    std::uint32_t endFormat_ = 0; // the format of the last text appended
    std::deque<int> blockStarts_; // the first paragraph of each block
    int keptBlocks_ = 0;

    bool follow_ = true; // at the bottom; otherwise top_ is the first line shown
    Line top_;
    Position anchor_;
    Position cursor_;
    bool syncingBar_ = false;
    int wheelDelta_ = 0;

    SteadyScrollBar* bar_ = nullptr;
    QTimer refresh_;
    bool dirty_ = false;
    std::int64_t announced_ = 0; // characters assistive technology has been told about
    mutable std::unordered_map<int, Laid> layouts_;
    mutable int layoutWidth_ = -1;
};
