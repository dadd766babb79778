// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/views/RichTextView.h"

#include "ui/toolkit/WindowToolkit.h"
#include "ui/views/RichTextViewAccessible.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDesktopServices>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTextLayout>
#include <QToolTip>
#include <QUrl>
#include <QWheelEvent>

#include <climits>
#include <cmath>
#include <utility>

namespace {

// As a text document's margin: the text never touches the frame.
constexpr int MARGIN = 4;
// Layouts kept for paragraphs far from the screen before they are let go.
constexpr std::size_t KEPT_LAYOUTS = 256;

bool IsBreak(QChar c)
{
    return c == u'\r' || c == u'\n';
}

// Calls `piece` with each stretch of `text` between line breaks that is not empty, and
// `lineBreak` at each break: CRLF, a lone CR or a lone LF.
template <typename Piece, typename Break>
void SplitAtBreaks(QStringView text, Piece piece, Break lineBreak)
{
    // Each pass takes one stretch and the break that ends it. For "a\r\nb" the first pass hands
    // over "a", sees CR followed by LF, steps on by 2 and reports one break; the second hands over
    // "b". Two breaks in a row report two breaks with no piece between, which gives an empty
    // paragraph.
    qsizetype pos = 0;
    while (pos < text.size()) {
        qsizetype end = pos;
        while (end < text.size() && !IsBreak(text[end])) {
            ++end;
        }
        if (end > pos) {
            piece(text.sliced(pos, end - pos));
        }
        if (end < text.size()) {
            end += text[end] == u'\r' && end + 1 < text.size() && text[end + 1] == u'\n' ? 2 : 1;
            lineBreak();
        }
        pos = end;
    }
}

// An index outside the text counts as no word character, so callers can probe one step past either
// end without a check of their own.
bool IsWordCharacter(QStringView text, int i)
{
    return i >= 0 && i < text.size() && (text[i].isLetterOrNumber() || text[i] == u'_');
}

} // namespace

RichTextView::RichTextView(QWidget* parent) : QAbstractScrollArea(parent)
{
    // Format 0 is the insertion format as it stands at construction; the list and the hash index
    // must agree from the start.
    formats_.push_back(insertion_);
    formatIndex_.emplace(insertion_, 0);
    // The view holds at least one paragraph from here on, even when empty: the code calls
    // paragraphs_.back() without asking first, and DropParagraphsBefore refuses to remove them
    // all.
    paragraphs_.push_back(Paragraph{});
    bar_ = new SteadyScrollBar(Qt::Vertical, this);
    setVerticalScrollBar(bar_);
    setFocusPolicy(Qt::StrongFocus);
    // Lines wrap at the width, so there is never anything to the side.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    viewport()->setCursor(Qt::IBeamCursor);
    viewport()->setMouseTracking(true); // the pointer over a link changes
    // Qt then no longer clears the background, so paintEvent has to fill the whole area it is
    // asked to draw.
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    verticalScrollBar()->setSingleStep(1);
    refresh_.setSingleShot(true);
    connect(&refresh_, &QTimer::timeout, this, &RichTextView::RefreshTimeout);
    // A static initialiser runs once per process, so the accessibility factory is installed once
    // however many views are made.
    static const bool accessible = [] {
        QAccessible::installFactory(&RichTextAccessible::Create);
        return true;
    }();
    (void)accessible;
}

RichTextView::~RichTextView() = default;

// --- insertion ---

std::uint32_t RichTextView::FormatIndex(const Format& format)
{
    // Each link and tip makes a format of its own, so there may be thousands: found by hash.
    const auto [it, added] =
        formatIndex_.try_emplace(format, static_cast<std::uint32_t>(formats_.size()));
    // try_emplace was given the size before the push, which is the index the new entry gets here.
    // Runs store these indices, so an entry must keep its place in formats_.
    if (added) {
        formats_.push_back(format);
    }
    return it->second;
}

// Like the other setters, this changes text appended later, not text already there. rgb() leaves
// the alpha out, so colours that differ in transparency alone share one format.
void RichTextView::SetInsertionColour(const QColor& colour)
{
    insertion_.colour = colour.rgb();
    insertionIndex_ = FormatIndex(insertion_);
}

void RichTextView::SetInsertionItalic(bool on)
{
    insertion_.italic = on;
    insertionIndex_ = FormatIndex(insertion_);
}

void RichTextView::SetInsertionBold(bool on)
{
    insertion_.bold = on;
    insertionIndex_ = FormatIndex(insertion_);
}

// Gives equal strings one index, shared by links and tips. 0 means no note, and the code that
// reads notes_ with it counts on an empty string there.
std::uint32_t RichTextView::NoteIndex(const QString& note)
{
    if (note.isEmpty()) {
        return 0;
    }
    const auto [it, added] =
        noteIndex_.try_emplace(note, static_cast<std::uint32_t>(notes_.size()));
    if (added) {
        notes_.push_back(note);
    }
    return it->second;
}

void RichTextView::SetInsertionLink(const QString& target)
{
    insertion_.link = NoteIndex(target);
    insertionIndex_ = FormatIndex(insertion_);
}

void RichTextView::SetInsertionTip(const QString& tip)
{
    insertion_.tip = NoteIndex(tip);
    insertionIndex_ = FormatIndex(insertion_);
}

// Puts the insertion format back to the one in force at the end of the last Append, undoing
// setters called since. Both the index and the editable copy must change, or the next setter would
// build on the old values.
void RichTextView::MoveInsertionToEnd()
{
    insertionIndex_ = endFormat_;
    insertion_ = formats_[endFormat_];
}

void RichTextView::StartParagraph()
{
    Paragraph paragraph;
    // An empty paragraph stands at the newest chunk, so paragraphs never go back a chunk.
    paragraph.chunk = text_.LastChunk();
    paragraph.firstRun = runBase_ + static_cast<std::uint32_t>(runs_.size());
    // The 1 counts the line break between two paragraphs, as in PlainText: after a paragraph at 0
    // with 5 characters the next one starts at 6. Start and first run are stored with their bases
    // included, so text can come or go at the front without a rewrite of each paragraph.
    paragraph.start = paragraphs_.back().start + paragraphs_.back().length + 1;
    paragraphs_.push_back(paragraph);
}

void RichTextView::AppendToLast(QStringView piece)
{
    const int last = ParagraphCount() - 1;
    Paragraph& paragraph = paragraphs_.back();
    // The cached layout was made from the shorter text.
    layouts_.erase(last);
    // A new run is needed for the first piece of a paragraph or when the format changes. Run
    // starts count from the paragraph: "ab" and "cd" in one format make a single run at 0, and "e"
    // in another then starts a run at 4. The first test also keeps a run of the previous paragraph
    // from being extended.
    if (runs_.size() == FirstRunOf(paragraph) || runs_.back().format != insertionIndex_) {
        runs_.push_back(StoredRun{paragraph.length, insertionIndex_});
    }
    const auto at = text_.Append({paragraph.chunk, paragraph.offset}, paragraph.length,
                                 {piece.utf16(), static_cast<std::size_t>(piece.size())});
    // A full chunk makes the store move the whole paragraph to a new one, so chunk and offset are
    // both taken over. The length grows last, because the store needs the old one to know how much
    // to move.
    paragraph.chunk = at.chunk;
    paragraph.offset = at.offset;
    paragraph.length = static_cast<std::uint32_t>(paragraph.length + piece.size());
}

void RichTextView::Append(QStringView text)
{
    if (text.isEmpty()) {
        return;
    }
    // The text is stored at once, so reading methods see it straight away; the scroll bar, the
    // screen and assistive technology follow at the next refresh.
    SplitAtBreaks(
        text, [this](QStringView piece) { AppendToLast(piece); }, [this] { StartParagraph(); });
    endFormat_ = insertionIndex_;
    ScheduleRefresh();
}

// --- blocks ---

void RichTextView::StartBlock()
{
    // Dropping comes first because it renumbers the paragraphs, and the number of the last one is
    // taken right after.
    DropOldestBlocks();
    const int last = ParagraphCount() - 1;
    // Two calls with no new paragraph between them make one block, which keeps blockStarts_
    // strictly rising.
    if (blockStarts_.empty() || blockStarts_.back() != last) {
        blockStarts_.push_back(last);
    }
}

// Zero or less means no limit.
void RichTextView::SetKeptBlocks(int blocks)
{
    keptBlocks_ = std::max(0, blocks);
    DropOldestBlocks();
}

// Paragraphs only move on to later chunks, so the blocks of the oldest chunks are the first ones.
void RichTextView::DropOldestBlocks()
{
    if (keptBlocks_ <= 0) {
        return;
    }
    // More blocks than asked for may stay, since a chunk goes as a whole. With 100 to keep out of
    // 150, the oldest needed is block 50; if its chunk begins with block 30, then 30 blocks go and
    // 120 remain.
    const std::size_t count =
        DroppableInWholeChunks(blockStarts_, static_cast<std::size_t>(keptBlocks_), [this](int p) {
            return paragraphs_[static_cast<std::size_t>(p)].chunk;
        });
    if (count == 0) {
        return;
    }
    // Read before the erase below, which moves the entries up. DropParagraphsBefore then renumbers
    // just the blocks that stay.
    const int first = blockStarts_[count];
    blockStarts_.erase(blockStarts_.begin(),
                       blockStarts_.begin() + static_cast<std::ptrdiff_t>(count));
    DropParagraphsBefore(first);
}

// Takes paragraphs off the front and renumbers everything that refers to a paragraph: block
// starts, cached layouts, the top line and the selection. Whatever else comes to hold a paragraph
// number must be shifted here and in PrependBlocks.
void RichTextView::DropParagraphsBefore(int paragraph)
{
    if (paragraph <= 0 || paragraph >= ParagraphCount()) {
        return;
    }
    const auto at = static_cast<std::size_t>(paragraph);
    // The event carries the removed text, so it is built while the paragraphs are still there.
    // Ending at offset 0 of the first paragraph kept includes the last line break removed.
    if (QAccessible::isActive()) {
        QAccessibleTextRemoveEvent event(this, 0, TextBetween(Position{}, Position{paragraph, 0}));
        QAccessible::updateAccessibility(&event);
    }
    // Both amounts are relative to the present bases and must be read before the erase and before
    // the bases move.
    const std::int64_t characters = StartOf(paragraphs_[at]);
    const std::size_t runs = FirstRunOf(paragraphs_[at]);
    paragraphs_.erase(paragraphs_.begin(), paragraphs_.begin() + paragraph);
    runs_.erase(runs_.begin(), runs_.begin() + static_cast<std::ptrdiff_t>(runs));
    // Moving the bases renumbers the paragraphs that stay without touching them: with starts 0, 6
    // and 10, dropping one moves the base on by 6, and the paragraph stored at 10 now reads as 4.
    charBase_ += characters;
    runBase_ += static_cast<std::uint32_t>(runs);
    for (int& start : blockStarts_) {
        start -= paragraph;
    }
    // Chunk numbers never go down from one paragraph to the next, so the first paragraph left
    // tells the oldest chunk still needed.
    text_.DropBefore(paragraphs_.front().chunk);
    // Some of the dropped text may not have been announced yet; the count then stops at 0 instead
    // of going negative.
    announced_ = std::max<std::int64_t>(0, announced_ - characters);

    // The cache is keyed by paragraph number, so its entries move to new keys; the finished
    // layouts themselves are carried over.
    std::unordered_map<int, Laid> kept;
    for (auto& [p, laid] : layouts_) {
        if (p >= paragraph) {
            kept.emplace(p - paragraph, std::move(laid));
        }
    }
    layouts_ = std::move(kept);
    // A view scrolled up keeps showing the same text while it is there; a selection keeps
    // what is left of it.
    if (!follow_) {
        top_ = top_.paragraph >= paragraph ? Line{top_.paragraph - paragraph, top_.line} : Line{};
    }
    // An end of the selection that lay in dropped text moves to the start. If both did, they meet
    // there and the selection is empty.
    const auto shift = [paragraph](Position p) {
        return p.paragraph >= paragraph ? Position{p.paragraph - paragraph, p.offset} : Position{};
    };
    anchor_ = shift(anchor_);
    cursor_ = shift(cursor_);
    ScheduleRefresh();
}

// Puts older blocks before the text without disturbing what is shown, selected or being appended.
// The new paragraphs are built with starts and runs counted from 0 and put on the view's bases at
// the end. The blocks count towards the kept ones at the next drop.
void RichTextView::PrependBlocks(const std::vector<std::vector<Run>>& blocks)
{
    if (blocks.empty()) {
        return;
    }
    // The paragraphs and runs as Append would make them, their text in one new first chunk.
    std::u16string text;
    std::vector<Paragraph> paragraphs(1);
    std::vector<StoredRun> runs;
    std::vector<int> starts;
    for (const std::vector<Run>& block : blocks) {
        // A block begins at the paragraph open at that moment, as in StartBlock, so a block that
        // doesn't end in a break shares its last paragraph with the next.
        starts.push_back(static_cast<int>(paragraphs.size()) - 1);
        for (const Run& run : block) {
            const std::uint32_t format = FormatIndex(Format{
                run.colour.rgb(), run.italic, run.bold, NoteIndex(run.link), NoteIndex(run.tip)});
            SplitAtBreaks(
                run.text,
                [&](QStringView piece) {
                    Paragraph& last = paragraphs.back();
                    if (runs.size() == last.firstRun || runs.back().format != format) {
                        runs.push_back(StoredRun{last.length, format});
                    }
                    text.append(piece.utf16(), static_cast<std::size_t>(piece.size()));
                    last.length += static_cast<std::uint32_t>(piece.size());
                },
                [&] {
                    Paragraph next;
                    next.firstRun = static_cast<std::uint32_t>(runs.size());
                    next.start = paragraphs.back().start + paragraphs.back().length + 1;
                    next.offset = static_cast<std::uint32_t>(text.size());
                    paragraphs.push_back(next);
                });
        }
    }
    // A final break leaves an empty paragraph, where the first block kept now begins; so does
    // an empty last block.
    if (paragraphs.size() > 1 && paragraphs.back().length == 0) {
        paragraphs.pop_back();
    }
    // Blocks that began at the paragraph just removed have no text of their own left and would
    // point at a paragraph of the old text.
    while (!starts.empty() && starts.back() >= static_cast<int>(paragraphs.size())) {
        starts.pop_back();
    }
    // Without characters there is nothing to store; the empty paragraphs then take the oldest
    // chunk's number, so the numbers still never go down.
    const std::uint32_t chunk = text.empty() ? text_.FirstChunk() : text_.Prepend(text).chunk;
    for (Paragraph& p : paragraphs) {
        p.chunk = chunk;
    }

    const auto added = static_cast<int>(paragraphs.size());
    // Includes the break that separates the new text from the old. For "a\nb\n" the empty end
    // paragraph is gone, "b" starts at 2 with length 1, and the sum is 4.
    const std::int64_t characters = paragraphs.back().start + paragraphs.back().length + 1;
    const auto addedRuns = static_cast<std::uint32_t>(runs.size());
    // Lowering the bases moves the old paragraphs back without touching them. With 4 characters
    // added at base 0 the base becomes -4: the new first paragraph is stored at -4 and reads as 0,
    // the old one stored at 0 reads as 4.
    charBase_ -= characters;
    runBase_ -= addedRuns;
    for (Paragraph& p : paragraphs) {
        p.start += charBase_;
        p.firstRun += runBase_;
    }
    paragraphs_.insert(paragraphs_.begin(), paragraphs.begin(), paragraphs.end());
    runs_.insert(runs_.begin(), runs.begin(), runs.end());
    for (int& start : blockStarts_) {
        start += added;
    }
    blockStarts_.insert(blockStarts_.begin(), starts.begin(), starts.end());
    // The new text gets an event of its own below. Without this, Announce would take as many
    // characters at the end of the text for new ones.
    announced_ += characters;
    // Sent after the insertion, because TextBetween reads the text from its new place.
    if (QAccessible::isActive()) {
        QAccessibleTextInsertEvent event(this, 0, TextBetween(Position{}, Position{added, 0}));
        QAccessible::updateAccessibility(&event);
    }

    std::unordered_map<int, Laid> moved;
    for (auto& [p, laid] : layouts_) {
        moved.emplace(p + added, std::move(laid));
    }
    layouts_ = std::move(moved);
    if (!follow_) {
        // Same text on screen, new number. While the view follows the end, the top is worked out
        // afresh and needs no shift.
        top_.paragraph += added;
    }
    anchor_.paragraph += added;
    cursor_.paragraph += added;
    ScheduleRefresh();
}

// --- reading ---

QStringView RichTextView::TextOf(int paragraph) const
{
    if (paragraph < 0 || paragraph >= ParagraphCount()) {
        return {};
    }
    // The result points into the chunk store and owns nothing, so it must not be kept beyond a
    // drop of the oldest chunks.
    const Paragraph& p = paragraphs_[static_cast<std::size_t>(paragraph)];
    return text_.View({p.chunk, p.offset}, p.length);
}

// One past the paragraph's last run, which is where the next paragraph's runs begin. An empty
// paragraph has the same first run as its successor and so has no runs.
std::size_t RichTextView::RunsEnd(int paragraph) const
{
    const auto next = static_cast<std::size_t>(paragraph) + 1;
    return next < paragraphs_.size() ? FirstRunOf(paragraphs_[next]) : runs_.size();
}

// Runs store no length: each ends where the next one of the paragraph starts, and the last at the
// paragraph's end. With starts 0 and 3 in 5 characters they cover 0 to 3 and 3 to 5.
std::uint32_t RichTextView::RunEnd(int paragraph, std::size_t run) const
{
    return run + 1 < RunsEnd(paragraph) ? runs_[run + 1].start
                                        : paragraphs_[static_cast<std::size_t>(paragraph)].length;
}

QString RichTextView::ParagraphText(int paragraph) const
{
    return TextOf(paragraph).toString();
}

QString RichTextView::PlainText() const
{
    QString text;
    for (int p = 0; p < ParagraphCount(); ++p) {
        if (p > 0) {
            text += QLatin1Char('\n');
        }
        text += TextOf(p);
    }
    return text;
}

// Line breaks are left out, so an empty paragraph leaves no trace in the result.
std::vector<RichTextView::Run> RichTextView::Runs() const
{
    std::vector<Run> runs;
    for (int p = 0; p < ParagraphCount(); ++p) {
        const QStringView text = TextOf(p);
        for (std::size_t r = FirstRunOf(paragraphs_[static_cast<std::size_t>(p)]); r < RunsEnd(p);
             ++r) {
            const Format& format = formats_[runs_[r].format];
            const std::uint32_t start = runs_[r].start;
            runs.push_back(Run{text.sliced(start, RunEnd(p, r) - start).toString(),
                               QColor(format.colour), format.italic, format.bold,
                               notes_[format.link], notes_[format.tip]});
        }
    }
    return runs;
}

// --- layout and placement ---

const RichTextView::Laid& RichTextView::LayoutOf(int paragraph) const
{
    // At least 1, also for a viewport narrower than its margins. All cached layouts share one
    // width, so a change of width empties the cache at the next call.
    const int width = std::max(1, viewport()->width() - 2 * MARGIN);
    if (width != layoutWidth_) {
        layouts_.clear();
        layoutWidth_ = width;
    }
    if (const auto it = layouts_.find(paragraph); it != layouts_.end()) {
        return it->second;
    }
    Laid laid;
    laid.layout = std::make_unique<QTextLayout>(TextOf(paragraph).toString(), font(), viewport());
    QTextOption option;
    // A word longer than the line, such as a long link, is broken anywhere; with no horizontal
    // scrolling its end could not be reached otherwise.
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    laid.layout->setTextOption(option);
    QList<QTextLayout::FormatRange> formats;
    for (std::size_t r = FirstRunOf(paragraphs_[static_cast<std::size_t>(paragraph)]);
         r < RunsEnd(paragraph); ++r) {
        const Format& format = formats_[runs_[r].format];
        QTextLayout::FormatRange range;
        range.start = static_cast<int>(runs_[r].start);
        range.length = static_cast<int>(RunEnd(paragraph, r) - runs_[r].start);
        range.format.setForeground(QColor(format.colour));
        range.format.setFontItalic(format.italic);
        range.format.setFontWeight(format.bold ? QFont::Bold : QFont::Normal);
        range.format.setFontUnderline(format.link != 0);
        formats.append(range);
    }
    laid.layout->setFormats(formats);
    laid.layout->setCacheEnabled(true);
    // QTextLayout leaves the placing of lines to its user, so each line is put below the one
    // before. Empty text still gets one line, which the callers rely on when they use lineCount()
    // - 1.
    laid.layout->beginLayout();
    qreal y = 0;
    for (QTextLine line = laid.layout->createLine(); line.isValid();
         line = laid.layout->createLine()) {
        line.setLineWidth(width);
        line.setPosition(QPointF(0, y));
        y += line.height();
    }
    laid.layout->endLayout();
    laid.height = y;
    // An unordered_map keeps references to its elements valid when others are added, so callers
    // may hold this one while more paragraphs are laid out, but not past an erase or clear.
    return layouts_.emplace(paragraph, std::move(laid)).first->second;
}

int RichTextView::LineCountOf(int paragraph) const
{
    return LayoutOf(paragraph).layout->lineCount();
}

void RichTextView::DropLayouts()
{
    layouts_.clear();
    // No real width is -1, so the next LayoutOf notes the width anew.
    layoutWidth_ = -1;
}

void RichTextView::KeepLayoutsNear(int first, int last) const
{
    if (layouts_.size() <= KEPT_LAYOUTS) {
        return;
    }
    // A screenful on either side of the visible paragraphs stays: with 500 to 509 shown, 490 to
    // 519 are kept. The last page stays too, since LastPageTop needs it on nearly each update.
    const int span = last - first + 1;
    // Worked out before the erase, because LastPageTop may add layouts to the map that is being
    // gone through there.
    const int lastPage = LastPageTop().paragraph;
    std::erase_if(layouts_, [&](const auto& entry) {
        const int p = entry.first;
        return (p < first - span || p > last + span) && p < lastPage;
    });
}

// The first line wholly shown when the end of the text is at the bottom; the first line of all
// when everything fits.
RichTextView::Line RichTextView::LastPageTop() const
{
    // Adds up line heights from the end until one no longer fits, so the cost depends on the
    // height of the view and not on the length of the text. With room for 100 and lines of 30, the
    // fourth line from the end makes 120, and the third is the answer.
    const qreal room = viewport()->height() - 2 * MARGIN;
    qreal used = 0;
    const int count = ParagraphCount();
    for (int p = count - 1; p >= 0; --p) {
        const QTextLayout& layout = *LayoutOf(p).layout;
        for (int i = layout.lineCount() - 1; i >= 0; --i) {
            used += layout.lineAt(i).height();
            if (used <= room) {
                continue;
            }
            if (i + 1 < layout.lineCount()) {
                return Line{p, i + 1};
            }
            // Not even the last line fits: it is shown from its top.
            return p + 1 < count ? Line{p + 1, 0} : Line{p, i};
        }
    }
    return Line{};
}

std::vector<RichTextView::Placed> RichTextView::Placement() const
{
    std::vector<Placed> placed;
    const qreal height = viewport()->height();
    const int count = ParagraphCount();
    const Line top = follow_ ? LastPageTop() : top_;
    // Text that fits whole is placed from the top instead, so a short text doesn't hang at the
    // bottom.
    if (follow_ && top != Line{}) {
        // The end of the text at the bottom, and upwards from there.
        qreal bottom = height - MARGIN;
        for (int p = count - 1; p >= 0 && bottom > 0; --p) {
            bottom -= LayoutOf(p).height;
            placed.push_back(Placed{p, bottom});
        }
        // Callers expect the order from top to bottom and take front() and back() as the first and
        // last paragraph shown.
        std::reverse(placed.begin(), placed.end());
        return placed;
    }
    const QTextLayout& first = *LayoutOf(top.paragraph).layout;
    qreal y = MARGIN - first.lineAt(std::min(top.line, first.lineCount() - 1)).y();
    for (int p = top.paragraph; p < count && y < height; ++p) {
        placed.push_back(Placed{p, y});
        y += LayoutOf(p).height;
    }
    return placed;
}

// The paragraph comes first, since the range of the offset depends on it. Positions beyond the
// text become its end.
RichTextView::Position RichTextView::Clamped(Position position) const
{
    position.paragraph = std::clamp(position.paragraph, 0, ParagraphCount() - 1);
    position.offset =
        std::clamp(position.offset, 0, static_cast<int>(TextOf(position.paragraph).size()));
    return position;
}

// A caret one pixel wide in viewport coordinates, or a null rectangle when the paragraph isn't
// placed on screen. A placed paragraph may still stick out, so the rectangle can lie outside the
// viewport; InView checks for that.
QRect RichTextView::PositionRect(Position position) const
{
    position = Clamped(position);
    for (const Placed& placed : Placement()) {
        if (placed.paragraph != position.paragraph) {
            continue;
        }
        const QTextLayout& layout = *LayoutOf(placed.paragraph).layout;
        QTextLine line = layout.lineForTextPosition(position.offset);
        if (!line.isValid()) {
            line = layout.lineAt(layout.lineCount() - 1);
        }
        const qreal x = MARGIN + line.cursorToX(position.offset);
        return QRect(static_cast<int>(std::floor(x)),
                     static_cast<int>(std::floor(placed.y + line.y())), 1,
                     static_cast<int>(std::ceil(line.height())));
    }
    return QRect();
}

bool RichTextView::InView(Position position) const
{
    const QRect rect = PositionRect(position);
    return !rect.isNull() && viewport()->rect().contains(rect);
}

RichTextView::Position RichTextView::PositionAt(QPoint point) const
{
    const std::vector<Placed> placed = Placement();
    for (const Placed& p : placed) {
        const Laid& laid = LayoutOf(p.paragraph);
        // A point below a paragraph belongs to a later one, except that the last one takes
        // everything beneath it. A point above the first falls to that paragraph's first line, so
        // a drag outside the text still gives a position.
        if (point.y() >= p.y + laid.height && p.paragraph != placed.back().paragraph) {
            continue;
        }
        const QTextLayout& layout = *laid.layout;
        int i = 0;
        while (i + 1 < layout.lineCount() && point.y() >= p.y + layout.lineAt(i + 1).y()) {
            ++i;
        }
        // xToCursor gives the gap between characters nearest to the point, not the character under
        // it.
        return Position{p.paragraph, layout.lineAt(i).xToCursor(point.x() - MARGIN)};
    }
    return Position{};
}

// --- scrolling ---

// Scroll-bar values count paragraphs; the last value is the bottom, wherever in a paragraph
// that begins.
void RichTextView::UpdateScrollBar()
{
    const Line last = LastPageTop();
    const int maximum = last.paragraph + (last.line > 0 ? 1 : 0);
    // Calls can nest, as a bar that appears or goes resizes the viewport and resizeEvent comes
    // back here. Restoring the earlier value keeps the outer call's guard up. Without the guard,
    // scrollContentsBy would take our own setValue for the user's and lose the line within the
    // paragraph.
    const bool wasSyncing = syncingBar_;
    syncingBar_ = true;
    bar_->Together([&] {
        bar_->setPageStep(std::max(1, ParagraphCount() - last.paragraph));
        bar_->setRange(0, maximum);
        // Showing or hiding the bar resized the viewport, and that already set everything again.
        if (bar_->maximum() == maximum) {
            bar_->setValue(follow_ ? maximum : std::min(top_.paragraph, maximum));
        }
    });
    syncingBar_ = wasSyncing;
}

void RichTextView::SetTop(Line top)
{
    top.paragraph = std::clamp(top.paragraph, 0, ParagraphCount() - 1);
    top.line = std::clamp(top.line, 0, LineCountOf(top.paragraph) - 1);
    // Reaching the last page turns following on, so text added later keeps the end in view; any
    // place above it turns following off.
    follow_ = top >= LastPageTop();
    if (!follow_) {
        top_ = top;
    }
    UpdateScrollBar();
    viewport()->update();
}

void RichTextView::ScrollLines(int lines)
{
    const Line last = LastPageTop();
    // While following, top_ is out of date, so the start is the last page's top.
    Line at = follow_ ? last : top_;
    for (; lines > 0 && at < last; --lines) {
        if (at.line + 1 < LineCountOf(at.paragraph)) {
            ++at.line;
        } else {
            at = Line{at.paragraph + 1, 0};
        }
    }
    for (; lines < 0 && at > Line{}; ++lines) {
        if (at.line > 0) {
            --at.line;
        } else {
            --at.paragraph;
            at.line = LineCountOf(at.paragraph) - 1;
        }
    }
    SetTop(at);
}

void RichTextView::ScrollToTop()
{
    SetTop(Line{});
}

void RichTextView::ScrollToBottom()
{
    // No top needs to be stored: Placement works it out from the end while following.
    follow_ = true;
    UpdateScrollBar();
    viewport()->update();
}

int RichTextView::PageLines() const
{
    const int lineHeight = std::max(1, fontMetrics().lineSpacing());
    // One line less than fits, so a line of the old page stays in sight: a height of 208 leaves
    // 200, and lines of 20 give 10 - 1 = 9.
    return std::max(1, (viewport()->height() - 2 * MARGIN) / lineHeight - 1);
}

// Called by the scroll area when a bar's value changes. The distances are ignored, because values
// count paragraphs and not pixels; the new value names the paragraph to begin with, from its first
// line.
void RichTextView::scrollContentsBy(int /*dx*/, int /*dy*/)
{
    if (syncingBar_) {
        return;
    }
    const int value = verticalScrollBar()->value();
    follow_ = value >= verticalScrollBar()->maximum();
    if (!follow_) {
        top_ = Line{value, 0};
    }
    viewport()->update();
}

void RichTextView::ScrollTo(Position position)
{
    position = Clamped(position);
    // Text already in sight doesn't move. Otherwise its line goes to the top, or the view to the
    // bottom if the line is on the last page.
    if (InView(position)) {
        return;
    }
    const QTextLayout& layout = *LayoutOf(position.paragraph).layout;
    const QTextLine line = layout.lineForTextPosition(position.offset);
    SetTop(Line{position.paragraph, line.isValid() ? line.lineNumber() : 0});
}

// --- offsets ---

int RichTextView::CharacterCount() const
{
    const Paragraph& last = paragraphs_.back();
    // Offsets are kept in 64 bits and cut to int here, as the callers' type needs.
    return static_cast<int>(std::min<std::int64_t>(StartOf(last) + last.length, INT_MAX));
}

// Counts as PlainText does, one for each line break: after a first paragraph of 5 characters,
// offset 2 in the second is 6 + 2 = 8.
int RichTextView::OffsetOf(Position position) const
{
    position = Clamped(position);
    const std::int64_t offset =
        StartOf(paragraphs_[static_cast<std::size_t>(position.paragraph)]) + position.offset;
    return static_cast<int>(std::min<std::int64_t>(offset, INT_MAX));
}

RichTextView::Position RichTextView::PositionOf(int offset) const
{
    // Finds the first paragraph that starts after the offset; the one before it holds the offset.
    // With starts 0, 6 and 10, offset 7 gives paragraph 1 at 1, and 5, the break, gives the end of
    // paragraph 0. The first start is 0 and a negative offset counts as 0, so there is a paragraph
    // before.
    const auto after = std::upper_bound(
        paragraphs_.begin(), paragraphs_.end(), std::max(offset, 0),
        [this](std::int64_t value, const Paragraph& p) { return value < StartOf(p); });
    const auto paragraph = static_cast<int>(after - paragraphs_.begin()) - 1;
    return Clamped(Position{
        paragraph,
        static_cast<int>(offset - StartOf(paragraphs_[static_cast<std::size_t>(paragraph)]))});
}

// --- refresh ---

void RichTextView::ScheduleRefresh()
{
    dirty_ = true;
    if (!refresh_.isActive()) {
        // Fires when control is back in the event loop, so a series of appends makes one refresh.
        // A timer already running picks the change up through dirty_.
        refresh_.start(0);
    }
}

// After a refresh the timer holds for REFRESH_MS; changes in that time wait for its end.
void RichTextView::RefreshTimeout()
{
    // Nothing came in during the hold, so the timer stays off and the next change is shown without
    // the wait.
    if (!dirty_) {
        return;
    }
    Flush();
    refresh_.start(REFRESH_MS);
}

void RichTextView::Flush()
{
    // Cleared first, so a change made while the rest runs marks the view dirty again.
    dirty_ = false;
    UpdateScrollBar();
    viewport()->update();
    Announce();
}

// Tells assistive technology what came in since the last refresh.
void RichTextView::Announce()
{
    const Paragraph& last = paragraphs_.back();
    const std::int64_t count = StartOf(last) + last.length;
    // Text put in or taken off at the front has adjusted announced_ already, so what exceeds it
    // was added at the end.
    if (count <= announced_) {
        return;
    }
    if (QAccessible::isActive()) {
        const int from = static_cast<int>(std::min<std::int64_t>(announced_, INT_MAX));
        QAccessibleTextInsertEvent event(this, from,
                                         TextBetween(PositionOf(from), PositionOf(INT_MAX)));
        QAccessible::updateAccessibility(&event);
    }
    // Moves on without a listener too, so one that starts later isn't told the whole text as new.
    announced_ = count;
}

// --- selection ---

void RichTextView::Select(Position anchor, Position cursor)
{
    anchor_ = Clamped(anchor);
    cursor_ = Clamped(cursor);
    viewport()->update();
}

void RichTextView::SelectAll()
{
    const int last = ParagraphCount() - 1;
    Select(Position{}, Position{last, static_cast<int>(TextOf(last).size())});
}

QString RichTextView::TextBetween(Position from, Position to) const
{
    from = Clamped(from);
    to = Clamped(to);
    QString text;
    // The end is exclusive, and a start at or after the end gives an empty text. With "abc" and
    // "de", from 1 in the first to 1 in the second gives "bc\nd".
    for (int p = from.paragraph; from < to && p <= to.paragraph; ++p) {
        const QStringView paragraph = TextOf(p);
        const qsizetype start = p == from.paragraph ? from.offset : 0;
        const qsizetype end = p == to.paragraph ? to.offset : paragraph.size();
        if (p > from.paragraph) {
            text += QLatin1Char('\n');
        }
        text += paragraph.sliced(start, end - start);
    }
    return text;
}

QString RichTextView::SelectedText() const
{
    return TextBetween(SelectionStart(), SelectionEnd());
}

void RichTextView::Copy() const
{
    // With nothing selected the clipboard keeps what it holds.
    if (HasSelection()) {
        QGuiApplication::clipboard()->setText(SelectedText());
    }
}

// --- events ---

void RichTextView::paintEvent(QPaintEvent* event)
{
    QPainter painter(viewport());
    painter.fillRect(event->rect(), palette().base());
    const std::vector<Placed> placed = Placement();
    const Position from = SelectionStart();
    const Position to = SelectionEnd();
    QTextCharFormat selected;
    selected.setBackground(palette().highlight());
    selected.setForeground(palette().highlightedText());
    for (const Placed& p : placed) {
        const QTextLayout& layout = *LayoutOf(p.paragraph).layout;
        QList<QTextLayout::FormatRange> selections;
        // The first and last paragraph of the selection are marked from or up to its offsets,
        // those between them whole.
        if (HasSelection() && p.paragraph >= from.paragraph && p.paragraph <= to.paragraph) {
            const int start = p.paragraph == from.paragraph ? from.offset : 0;
            const int end =
                p.paragraph == to.paragraph ? to.offset : static_cast<int>(layout.text().size());
            if (end > start) {
                selections.append(QTextLayout::FormatRange{start, end - start, selected});
            }
        }
        layout.draw(&painter, QPointF(MARGIN, p.y), selections, event->rect());
    }
    // Last, because letting go of layouts earlier could invalidate those being drawn.
    if (!placed.empty()) {
        KeepLayoutsNear(placed.front().paragraph, placed.back().paragraph);
    }
}

void RichTextView::resizeEvent(QResizeEvent* event)
{
    QAbstractScrollArea::resizeEvent(event);
    if (!follow_) {
        // Lines are counted again at the new width.
        SetTop(top_);
        return;
    }
    // At the bottom no line needs to be counted again, as the last page is found afresh for each
    // use.
    UpdateScrollBar();
}

void RichTextView::changeEvent(QEvent* event)
{
    QAbstractScrollArea::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        // LayoutOf notices a new width by itself but not a new font, so the old layouts are
        // dropped before anything measures with them.
        DropLayouts();
        if (!follow_) {
            SetTop(top_);
        } else {
            UpdateScrollBar();
        }
        viewport()->update();
    }
}

void RichTextView::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QAbstractScrollArea::mousePressEvent(event);
        return;
    }
    const Position at = PositionAt(event->position().toPoint());
    cursor_ = at;
    // With Shift the anchor stays, and the selection reaches from there to the click.
    if (!event->modifiers().testFlag(Qt::ShiftModifier)) {
        anchor_ = at;
    }
    pressedLink_ =
        event->modifiers() == Qt::NoModifier ? LinkAt(event->position().toPoint()) : QString();
    viewport()->update();
}

void RichTextView::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint point = event->position().toPoint();
    // Moves without a button arrive because of mouse tracking, and serve the pointer's shape
    // alone.
    if (!event->buttons().testFlag(Qt::LeftButton)) {
        viewport()->setCursor(LinkAt(point).isEmpty() ? Qt::IBeamCursor : Qt::PointingHandCursor);
        return;
    }
    // Dragging past an edge scrolls on.
    if (point.y() < 0) {
        ScrollLines(-1);
    } else if (point.y() >= viewport()->height()) {
        ScrollLines(1);
    }
    // Taken after the scrolling, so the selection reaches to the line that has just come into
    // view.
    cursor_ = PositionAt(point);
    viewport()->update();
}

void RichTextView::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QAbstractScrollArea::mouseReleaseEvent(event);
        return;
    }
    // A drag that started on a link selects; only a click opens it.
    const QString link = std::exchange(pressedLink_, QString());
    if (!link.isEmpty() && !HasSelection() && LinkAt(event->position().toPoint()) == link) {
        QDesktopServices::openUrl(QUrl(link));
    }
}

void RichTextView::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        return;
    }
    const Position at = PositionAt(event->position().toPoint());
    const QStringView text = TextOf(at.paragraph);
    // Away from any word the selection is the one character after the position, or nothing at the
    // paragraph's end.
    int start = at.offset;
    int end = std::min(at.offset + 1, static_cast<int>(text.size()));
    // The word under the pointer, also when the pointer is just past its last character.
    const int pivot = IsWordCharacter(text, at.offset) ? at.offset : at.offset - 1;
    // In "foo bar" a position of 3 lies before the space, so the pivot is 2 and the selection runs
    // from 0 to 3.
    if (IsWordCharacter(text, pivot)) {
        start = pivot;
        while (IsWordCharacter(text, start - 1)) {
            --start;
        }
        end = pivot + 1;
        while (IsWordCharacter(text, end)) {
            ++end;
        }
    }
    Select(Position{at.paragraph, start}, Position{at.paragraph, end});
}

void RichTextView::wheelEvent(QWheelEvent* event)
{
    // A notch is 120 units, and fine wheels and touchpads send less at a time. The rest is carried
    // over: three moves of 50 make one notch and leave 30.
    wheelDelta_ += event->angleDelta().y();
    const int notches = wheelDelta_ / 120;
    wheelDelta_ -= notches * 120;
    if (notches != 0) {
        // Turning the wheel away from the user gives a positive delta and goes up, hence the
        // minus.
        ScrollLines(-notches * QApplication::wheelScrollLines());
    }
    event->accept();
}

void RichTextView::keyPressEvent(QKeyEvent* event)
{
    // The copy and select-all keys are tried first, before the scrolling keys.
    if (HandleCopyKeys(
            event, [this] { Copy(); }, [this] { SelectAll(); })) {
        return;
    }
    switch (event->key()) {
    case Qt::Key_Up:
        ScrollLines(-1);
        return;
    case Qt::Key_Down:
        ScrollLines(1);
        return;
    case Qt::Key_PageUp:
        ScrollLines(-PageLines());
        return;
    case Qt::Key_PageDown:
        ScrollLines(PageLines());
        return;
    case Qt::Key_Home:
        ScrollToTop();
        return;
    case Qt::Key_End:
        ScrollToBottom();
        return;
    default:
        QAbstractScrollArea::keyPressEvent(event);
    }
}

QString RichTextView::LinkAt(QPoint point) const
{
    const Format* format = FormatAt(point);
    // Text without a link has index 0, so both cases come out as an empty string.
    return format != nullptr ? notes_[format->link] : QString();
}

QString RichTextView::TipAt(QPoint point) const
{
    const Format* format = FormatAt(point);
    return format != nullptr ? notes_[format->tip] : QString();
}

// Null when no character lies under the point, such as beside or below the text, where PositionAt
// would still give the nearest position. The pointer leads into formats_, so it is for use at once
// and not for keeping.
const RichTextView::Format* RichTextView::FormatAt(QPoint point) const
{
    const Position at = PositionAt(point);
    const Paragraph& paragraph = paragraphs_[static_cast<std::size_t>(at.paragraph)];
    // The position is the nearest gap: the character is the one on either side that the point
    // lies over.
    for (const int offset : {at.offset, at.offset - 1}) {
        if (offset < 0 || offset >= static_cast<int>(paragraph.length)) {
            continue;
        }
        const QRect left = PositionRect({at.paragraph, offset});
        const QRect right = PositionRect({at.paragraph, offset + 1});
        // The gap after the last character of a wrapped line may lie at the start of the next
        // line, and its x then says nothing about this character's right edge.
        const bool sameLine = left.top() == right.top();
        if (left.isNull() || point.y() < left.top() || point.y() > left.bottom() ||
            point.x() < left.left() || (sameLine && point.x() > right.left())) {
            continue;
        }
        for (std::size_t r = FirstRunOf(paragraph); r < RunsEnd(at.paragraph); ++r) {
            if (static_cast<int>(runs_[r].start) <= offset &&
                offset < static_cast<int>(RunEnd(at.paragraph, r))) {
                return &formats_[runs_[r].format];
            }
        }
    }
    return nullptr;
}

bool RichTextView::viewportEvent(QEvent* event)
{
    if (event->type() == QEvent::ToolTip) {
        const auto* help = static_cast<QHelpEvent*>(event);
        const Format* format = FormatAt(help->pos());
        // A link's target takes precedence over a tip on the same text.
        const QString note =
            format == nullptr ? QString() : notes_[format->link != 0 ? format->link : format->tip];
        if (note.isEmpty()) {
            QToolTip::hideText();
        } else {
            QToolTip::showText(help->globalPos(), PlainToolTip(note), viewport());
        }
        // Handled here in both cases, so the base class shows no tip of its own.
        return true;
    }
    return QAbstractScrollArea::viewportEvent(event);
}

void RichTextView::contextMenuEvent(QContextMenuEvent* event)
{
    ExecCopyMenu(
        this, event->globalPos(), HasSelection(), [this] { Copy(); }, [this] { SelectAll(); });
}
