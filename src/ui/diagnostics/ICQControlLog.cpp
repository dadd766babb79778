// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/diagnostics/ICQControlLog.h"

#include "ui/toolkit/WindowToolkit.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFontDatabase>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>

#include <algorithm>
#include <cstring>

namespace {

// Stores the debug log as rows of bytes and paints them in a scrolling view with row selection.
// Insert cuts text at its line breaks, and a row without a break stays open for the next
// insertion. New rows reach the views in batches, when Flush runs from the timer or ahead of a
// trim, so rows_ may be longer than the committed_ rows the views know. Old rows leave from the
// top, and the view then shifts its scroll position and selection to match.
constexpr std::uint32_t MAX_ROW_BYTES = 1U << 30;
constexpr int TEXT_MARGIN = 3;

bool IsBreak(char c)
{
    return c == '\r' || c == '\n';
}

// Where the first break at or after `from` begins; text.size() when there is none. A log line
// has one, at its end, so two library scans beat a loop over every character.
std::size_t FindBreak(std::string_view text, std::size_t from)
{
    const char* begin = text.data() + from;
    std::size_t length = text.size() - from;
    if (const void* cr = std::memchr(begin, '\r', length)) {
        length = static_cast<std::size_t>(static_cast<const char*>(cr) - begin);
    }
    // This scan covers only the text before a CR already found, so the earlier break wins: in
    // "ab\ncd\r" the CR cuts the length to 5, then the LF cuts it to 2.
    if (const void* lf = std::memchr(begin, '\n', length)) {
        length = static_cast<std::size_t>(static_cast<const char*>(lf) - begin);
    }
    return from + length;
}

// The length of a break starting at text[i]: CRLF counts as one break of two bytes.
std::size_t BreakLength(std::string_view text, std::size_t i)
{
    // A CR that is the last byte counts as a whole break here; Insert joins an LF that arrives
    // with the next text.
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
        return 2;
    }
    return 1;
}

} // namespace

DebugLogModel::DebugLogModel(QObject* parent) : QAbstractListModel(parent)
{
    refresh_.setSingleShot(true);
    refresh_.setInterval(REFRESH_MS);
    connect(&refresh_, &QTimer::timeout, this, &DebugLogModel::Flush);
}

void DebugLogModel::SetInsertionColour(std::uint32_t value)
{
    // The lowest byte is red and the third is blue: 0x0000FF gives pure red.
    insertionColour_ = qRgb(static_cast<int>(value & 0xFF), static_cast<int>((value >> 8) & 0xFF),
                            static_cast<int>((value >> 16) & 0xFF));
}

bool DebugLogModel::OpenRowEnded() const
{
    // An empty log counts as ended, so the first insertion starts a row instead of reaching for
    // one.
    if (rows_.empty()) {
        return true;
    }
    const std::string_view bytes = RowBytes(rows_.back());
    return !bytes.empty() && IsBreak(bytes.back());
}

void DebugLogModel::StartRow(bool startsEntry)
{
    // Colour runs use numbers that also count the dropped rows, so trimming need not rewrite them:
    // with 300 dropped and 200 held, the new row is 500.
    const std::int64_t index = dropped_ + static_cast<std::int64_t>(rows_.size());
    if (colours_.empty() || colours_.back().colour != insertionColour_) {
        colours_.push_back(ColourRun{index, insertionColour_});
    }
    rows_.push_back(Row{0, 0, 0, startsEntry ? 1U : 0U});
}

std::string_view DebugLogModel::RowBytes(const Row& row) const
{
    return text_.View({row.chunk, row.offset}, row.length);
}

void DebugLogModel::AppendToOpenRow(std::string_view bytes, std::size_t breakBytes)
{
    Row& row = rows_.back();
    // A row's bytes must lie together to be read as one view, so growing it may move it; the
    // returned place replaces the old one.
    const auto at = text_.Append({row.chunk, row.offset}, row.length, bytes);
    row.chunk = at.chunk;
    row.offset = at.offset;
    row.length = static_cast<std::uint32_t>(row.length + bytes.size());
    // Only a break ends a row, so the text before this one's break is the row's whole text.
    if (breakBytes < bytes.size()) {
        // For "abc\r" this gives 4 - 1 = 3. An "\n" arriving later is all break and skips this, or
        // the CR would be counted as text. The value does not shrink when rows are dropped, only
        // on Clear.
        longest_ = std::max(longest_, static_cast<int>(row.length - breakBytes));
    }
}

void DebugLogModel::Insert(std::string_view text, bool entry)
{
    if (text.empty()) {
        return;
    }
    // Each segment takes its break along. "a\r\nb" makes the row "a\r\n" and an open row "b"; a
    // following "c\n" turns that one into "bc\n".
    std::size_t pos = 0;
    bool ended = OpenRowEnded();
    // Remembers the row left open by the last insertion, since it is about to change under views
    // that may already show it; -1 means there is none.
    const int grownRow = ended ? -1 : LineCount() - 1;
    // A CRLF split over two insertions is still one break.
    if (!rows_.empty() && text.front() == '\n') {
        const std::string_view last = RowBytes(rows_.back());
        if (!last.empty() && last.back() == '\r') {
            AppendToOpenRow(text.substr(0, 1), 1);
            pos = 1;
        }
    }
    bool first = true;
    while (pos < text.size()) {
        const std::size_t at = FindBreak(text, pos);
        const std::size_t breakBytes = at < text.size() ? BreakLength(text, at) : 0;
        const std::string_view segment = text.substr(pos, at + breakBytes - pos);
        // A row that would grow too long is continued in a new one without a break. On an empty
        // log `ended` is true, so back() is not reached.
        if (ended || rows_.back().length + segment.size() > MAX_ROW_BYTES) {
            // Only the first segment can carry the entry mark; an entry that goes on in an open
            // row gets none.
            StartRow(entry && first);
        }
        AppendToOpenRow(segment, breakBytes);
        ended = breakBytes > 0;
        first = false;
        pos += segment.size();
    }
    // Rows not yet committed need no change signal, as Flush will announce them. This must precede
    // DropOldest, which shifts the row numbers.
    if (grownRow >= 0 && grownRow < committed_) {
        emit dataChanged(index(grownRow), index(grownRow));
    }
    DropOldest();
    // Restarting a running timer would put the refresh off with each insertion, and a steady
    // stream of lines could keep it from ever firing.
    if (!refresh_.isActive()) {
        refresh_.start();
    }
}

void DebugLogModel::SetKeptLines(int lines)
{
    // Zero, which negative values become too, means no limit. A lower limit trims at once.
    keptLines_ = std::max(0, lines);
    DropOldest();
}

// Rows only move on to later chunks, so those of the oldest chunks are the first ones.
void DebugLogModel::DropOldest()
{
    if (keptLines_ <= 0) {
        return;
    }
    // Text is released by whole chunks, so more than keptLines_ rows may remain.
    const std::size_t count = DroppableInWholeChunks(rows_, static_cast<std::size_t>(keptLines_),
                                                     [](const Row& row) { return row.chunk; });
    if (count == 0) {
        return;
    }
    // The views hear of the lines before they go, so a view never sees the log empty in
    // between and takes itself for one at the bottom.
    if (count > static_cast<std::size_t>(committed_)) {
        Flush();
    }
    // The range must lie within the rows the views know. If 120 rows go and only 100 are
    // committed, the flush above has raised committed_ first, which also keeps it from falling
    // below zero.
    beginRemoveRows(QModelIndex(), 0, static_cast<int>(count) - 1);
    rows_.erase(rows_.begin(), rows_.begin() + static_cast<std::ptrdiff_t>(count));
    dropped_ += static_cast<std::int64_t>(count);
    committed_ -= static_cast<int>(count);
    // Needs at least one row left: its chunk is the oldest still in use.
    text_.DropBefore(rows_.front().chunk);
    // The run the first kept line is in stays; those wholly before it go.
    while (colours_.size() > 1 && colours_[1].firstRow <= dropped_) {
        // With 500 rows dropped and runs starting at 0, 450 and 600, the first goes and the second
        // stays, because it colours row 500.
        colours_.pop_front();
    }
    endRemoveRows();
}

void DebugLogModel::Clear()
{
    beginResetModel();
    text_.Clear();
    rows_.clear();
    // Runs and dropped_ must be reset together, since the runs hold numbers that include the
    // dropped rows. The insertion colour and the line limit stay as they are.
    colours_.clear();
    committed_ = 0;
    longest_ = 0;
    dropped_ = 0;
    refresh_.stop();
    endResetModel();
}

std::string_view DebugLogModel::LineText(int row) const
{
    // Checks against all rows, not just the committed ones. The result points into the text
    // storage, so it must be used before the log changes.
    if (row < 0 || row >= LineCount()) {
        return {};
    }
    std::string_view text = RowBytes(rows_[static_cast<std::size_t>(row)]);
    while (!text.empty() && IsBreak(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

QColor DebugLogModel::LineColour(int row) const
{
    // Finds the first run that starts after the row; the one before it holds the colour. With 100
    // rows dropped and runs at 0 and 450, row 349 is number 449 and takes the first run, row 350
    // the second.
    auto it =
        std::upper_bound(colours_.begin(), colours_.end(), dropped_ + row,
                         [](std::int64_t r, const ColourRun& run) { return r < run.firstRow; });
    if (it == colours_.begin()) {
        return QColor(insertionColour_);
    }
    return QColor((it - 1)->colour);
}

std::vector<std::string> DebugLogModel::Entries() const
{
    std::vector<std::string> entries;
    bool open = false;
    for (const Row& row : rows_) {
        // The top row may have lost its marked beginning to trimming; it opens an entry all the
        // same. Rows the views have not heard of yet are included.
        if (row.startsEntry || !open) {
            entries.emplace_back();
            open = true;
        }
        entries.back() += RowBytes(row);
    }
    for (std::string& entry : entries) {
        // Drop the one break that closed the entry, not blank lines inside it.
        if (entry.size() >= 2 && entry.compare(entry.size() - 2, 2, "\r\n") == 0) {
            entry.resize(entry.size() - 2);
        } else if (!entry.empty() && IsBreak(entry.back())) {
            entry.pop_back();
        }
    }
    return entries;
}

std::size_t DebugLogModel::StoredBytes() const
{
    return text_.StoredBytes() + rows_.size() * sizeof(Row) + colours_.size() * sizeof(ColourRun);
}

void DebugLogModel::Flush()
{
    // DropOldest also calls this directly, and the pending timeout would then have nothing to add.
    refresh_.stop();
    const int total = LineCount();
    if (total > committed_) {
        beginInsertRows(QModelIndex(), committed_, total - 1);
        // rowCount reports committed_, so it may change only between the begin and end calls.
        committed_ = total;
        endInsertRows();
    }
}

int DebugLogModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : committed_;
}

QVariant DebugLogModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= committed_) {
        return {};
    }
    switch (role) {
    case Qt::DisplayRole: {
        const std::string_view text = LineText(index.row());
        // Latin-1 turns each byte into one character, which lets the view use byte counts as
        // columns.
        return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
    }
    case Qt::ForegroundRole:
        return LineColour(index.row());
    default:
        return {};
    }
}

// --- view ---

DebugLogView::DebugLogView(QWidget* parent) : QAbstractScrollArea(parent)
{
    bar_ = new SteadyScrollBar(Qt::Vertical, this);
    setVerticalScrollBar(bar_);
    setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    // Row height and character width are divisors further down, so neither may be zero.
    rowHeight_ = std::max(1, fontMetrics().lineSpacing());
    charWidth_ = std::max(1, fontMetrics().horizontalAdvance(QLatin1Char('M')));
    setFocusPolicy(Qt::StrongFocus);
    verticalScrollBar()->setSingleStep(1);
    horizontalScrollBar()->setSingleStep(charWidth_);
    UpdateScrollBars();
}

void DebugLogView::SetModel(DebugLogModel* model)
{
    if (model_ != nullptr) {
        disconnect(model_, nullptr, this, nullptr);
    }
    model_ = model;
    if (model_ != nullptr) {
        connect(model_, &QAbstractItemModel::rowsInserted, this, &DebugLogView::RowsInserted);
        connect(model_, &QAbstractItemModel::rowsRemoved, this,
                [this](const QModelIndex&, int first, int last) {
                    // The model removes rows only from the top, so last + 1 is the number removed.
                    if (first == 0) {
                        RowsRemoved(last + 1);
                    }
                });
        connect(model_, &QAbstractItemModel::modelReset, this, &DebugLogView::ModelReset);
        connect(model_, &QAbstractItemModel::dataChanged, this, [this] {
            // The row that grew may now be the longest, which widens the horizontal range.
            UpdateScrollBars();
            viewport()->update();
        });
    }
    ModelReset();
}

int DebugLogView::VisibleRows() const
{
    // Counts whole rows only: 100 pixels at 16 a row give 6. Even a tiny viewport counts as one.
    return std::max(1, viewport()->height() / rowHeight_);
}

bool DebugLogView::AtBottom() const
{
    return verticalScrollBar()->value() >= verticalScrollBar()->maximum();
}

int DebugLogView::FirstVisibleRow() const
{
    return verticalScrollBar()->value();
}

void DebugLogView::UpdateScrollBars()
{
    const int rows = model_ != nullptr ? model_->rowCount() : 0;
    const int visible = VisibleRows();
    verticalScrollBar()->setPageStep(visible);
    // The top row can go no further than the last full page: 100 rows with 6 visible give a
    // maximum of 94, showing rows 94 to 99.
    verticalScrollBar()->setRange(0, std::max(0, rows - visible));
    const int longest = model_ != nullptr ? model_->LongestLine() : 0;
    const int width = longest * charWidth_ + 2 * TEXT_MARGIN;
    horizontalScrollBar()->setPageStep(std::max(1, viewport()->width()));
    horizontalScrollBar()->setRange(0, std::max(0, width - viewport()->width()));
}

void DebugLogView::RowsInserted()
{
    // Must be asked before the range grows; afterwards a view at the old bottom would no longer
    // seem to be there.
    const bool follow = AtBottom();
    bar_->Together([&] {
        UpdateScrollBars();
        if (follow) {
            bar_->setValue(bar_->maximum());
        }
    });
    viewport()->update();
}

// The top went: a view at the bottom stays there, any other keeps showing the lines it showed,
// and the selection keeps what is left of it.
void DebugLogView::RowsRemoved(int count)
{
    // The model has already shrunk but the scroll bar still holds the old state, so both values
    // are read before the range is updated.
    const bool follow = AtBottom();
    const int top = FirstVisibleRow();
    // Only what was shown or selected of the lines that went needs painting again.
    bool changed = !follow && top < count;
    if (cursor_ >= 0 && std::min(anchor_, cursor_) < count) {
        changed = true;
        if (std::max(anchor_, cursor_) < count) {
            anchor_ = cursor_ = -1;
        }
    }
    if (cursor_ >= 0) {
        // The part of the selection that went is cut off: rows 3 to 12 become 0 to 7 when 5 rows
        // go.
        anchor_ = std::max(0, anchor_ - count);
        cursor_ = std::max(0, cursor_ - count);
    }
    // The bar's value changes but the lines on screen do not: top row 40 becomes 35 after 5 rows
    // go, with the same text. The flag keeps scrollContentsBy from repainting for that.
    keepingRows_ = true;
    bar_->Together([&] {
        UpdateScrollBars();
        bar_->setValue(follow ? bar_->maximum() : std::max(0, top - count));
    });
    keepingRows_ = false;
    if (changed) {
        viewport()->update();
    }
}

void DebugLogView::scrollContentsBy(int dx, int dy)
{
    if (!keepingRows_) {
        QAbstractScrollArea::scrollContentsBy(dx, dy);
    }
}

void DebugLogView::ModelReset()
{
    anchor_ = -1;
    cursor_ = -1;
    UpdateScrollBars();
    verticalScrollBar()->setValue(0);
    horizontalScrollBar()->setValue(0);
    viewport()->update();
}

int DebugLogView::SelectionFirst() const
{
    // cursor_ is the end that moves and anchor_ the fixed one, so either may be the smaller; a
    // negative cursor_ means no selection.
    return cursor_ < 0 ? -1 : std::min(anchor_, cursor_);
}

int DebugLogView::SelectionLast() const
{
    return cursor_ < 0 ? -1 : std::max(anchor_, cursor_);
}

void DebugLogView::SelectRows(int first, int last)
{
    const int rows = model_ != nullptr ? model_->rowCount() : 0;
    if (rows == 0) {
        anchor_ = cursor_ = -1;
    } else {
        anchor_ = std::clamp(first, 0, rows - 1);
        cursor_ = std::clamp(last, 0, rows - 1);
    }
    viewport()->update();
}

void DebugLogView::SelectAll()
{
    const int rows = model_ != nullptr ? model_->rowCount() : 0;
    // On an empty log this passes -1, which SelectRows turns into no selection.
    SelectRows(0, rows - 1);
}

QString DebugLogView::SelectedText() const
{
    QString text;
    if (model_ == nullptr || cursor_ < 0) {
        return text;
    }
    for (int row = SelectionFirst(); row <= SelectionLast(); ++row) {
        const std::string_view line = model_->LineText(row);
        if (row != SelectionFirst()) {
            text += QLatin1Char('\n');
        }
        text += QLatin1String(line.data(), static_cast<qsizetype>(line.size()));
    }
    return text;
}

void DebugLogView::Copy() const
{
    const QString text = SelectedText();
    // A selected blank line is copied as empty text, whereas having no selection leaves the
    // clipboard alone.
    if (!text.isEmpty() || cursor_ >= 0) {
        QGuiApplication::clipboard()->setText(text);
    }
}

int DebugLogView::RowAt(int y) const
{
    const int rows = model_ != nullptr ? model_->rowCount() : 0;
    if (rows == 0) {
        return -1;
    }
    // Division rounds towards zero, so -5 / 16 would name the top row. Using -1 names the row
    // above it, which lets a drag past the upper edge scroll.
    const int row = FirstVisibleRow() + (y < 0 ? -1 : y / rowHeight_);
    return std::clamp(row, 0, rows - 1);
}

void DebugLogView::MoveCursorTo(int row, bool extend)
{
    const int rows = model_ != nullptr ? model_->rowCount() : 0;
    if (rows == 0) {
        return;
    }
    row = std::clamp(row, 0, rows - 1);
    cursor_ = row;
    // Extending without a selection starts one at this row.
    if (!extend || anchor_ < 0) {
        anchor_ = row;
    }
    const int first = FirstVisibleRow();
    const int visible = VisibleRows();
    if (row < first) {
        verticalScrollBar()->setValue(row);
    } else if (row >= first + visible) {
        // Scrolls just far enough to make the row the last whole one: row 20 with 6 visible puts
        // row 15 on top.
        verticalScrollBar()->setValue(row - visible + 1);
    }
    viewport()->update();
}

void DebugLogView::paintEvent(QPaintEvent* /*event*/)
{
    QPainter painter(viewport());
    painter.fillRect(viewport()->rect(), Qt::black);
    if (model_ == nullptr) {
        return;
    }
    const int rows = model_->rowCount();
    const int first = FirstVisibleRow();
    // Takes in one row beyond the whole ones, for the part of a row at the lower edge. An empty
    // log gives -1 and the loop does not run.
    const int last = std::min(rows - 1, first + VisibleRows());
    const int ascent = fontMetrics().ascent();
    const int scrollX = horizontalScrollBar()->value();
    // Long lines are cut to what can be seen; the font has one advance for every character.
    const int firstChar = std::max(0, (scrollX - TEXT_MARGIN) / charWidth_);
    // Two extra characters cover those cut at the left and right edges.
    const int charCount = viewport()->width() / charWidth_ + 2;
    const int selFirst = SelectionFirst();
    const int selLast = SelectionLast();
    for (int row = first; row <= last; ++row) {
        const int y = (row - first) * rowHeight_;
        const bool selected = row >= selFirst && row <= selLast && selFirst >= 0;
        if (selected) {
            painter.fillRect(0, y, viewport()->width(), rowHeight_, palette().highlight());
            painter.setPen(palette().highlightedText().color());
        } else {
            painter.setPen(model_->LineColour(row));
        }
        std::string_view text = model_->LineText(row);
        // Also keeps substr from being given a start beyond the end of the line, which would
        // throw.
        if (static_cast<int>(text.size()) <= firstChar) {
            continue;
        }
        text =
            text.substr(static_cast<std::size_t>(firstChar), static_cast<std::size_t>(charCount));
        // With 8-pixel characters scrolled by 83, firstChar is 10 and the text starts at 3 - 83 +
        // 80 = 0.
        painter.drawText(TEXT_MARGIN - scrollX + firstChar * charWidth_, y + ascent,
                         QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size())));
    }
}

void DebugLogView::resizeEvent(QResizeEvent* event)
{
    // Asked before the new height changes the range, as in RowsInserted.
    const bool follow = AtBottom();
    QAbstractScrollArea::resizeEvent(event);
    UpdateScrollBars();
    if (follow) {
        verticalScrollBar()->setValue(verticalScrollBar()->maximum());
    }
}

void DebugLogView::mousePressEvent(QMouseEvent* event)
{
    const int row = RowAt(event->position().toPoint().y());
    if (row < 0) {
        return;
    }
    if (event->button() == Qt::LeftButton) {
        MoveCursorTo(row, event->modifiers().testFlag(Qt::ShiftModifier));
    } else if (event->button() == Qt::RightButton &&
               !(row >= SelectionFirst() && row <= SelectionLast())) {
        // A right click inside the selection leaves it alone, so that the context menu's copy
        // still applies to all of it.
        MoveCursorTo(row, false);
    }
}

void DebugLogView::mouseMoveEvent(QMouseEvent* event)
{
    if (!event->buttons().testFlag(Qt::LeftButton) || cursor_ < 0) {
        return;
    }
    const int y = event->position().toPoint().y();
    int row = RowAt(y);
    if (y >= viewport()->height()) {
        // RowAt could name the partly shown row or one further down; this names the first row past
        // the whole ones, so each move below the edge scrolls by one row.
        row = FirstVisibleRow() + VisibleRows();
    }
    MoveCursorTo(row, true);
}

void DebugLogView::keyPressEvent(QKeyEvent* event)
{
    if (HandleCopyKeys(
            event, [this] { Copy(); }, [this] { SelectAll(); })) {
        return;
    }
    const int rows = model_ != nullptr ? model_->rowCount() : 0;
    // Without a selection the keys count from the top visible row, so Down selects the one after
    // it.
    const int from = cursor_ >= 0 ? cursor_ : FirstVisibleRow();
    const bool extend = event->modifiers().testFlag(Qt::ShiftModifier);
    switch (event->key()) {
    case Qt::Key_Up:
        MoveCursorTo(from - 1, extend);
        return;
    case Qt::Key_Down:
        MoveCursorTo(from + 1, extend);
        return;
    case Qt::Key_PageUp:
        MoveCursorTo(from - VisibleRows(), extend);
        return;
    case Qt::Key_PageDown:
        MoveCursorTo(from + VisibleRows(), extend);
        return;
    case Qt::Key_Home:
        MoveCursorTo(0, extend);
        return;
    case Qt::Key_End:
        MoveCursorTo(rows - 1, extend);
        return;
    default:
        QAbstractScrollArea::keyPressEvent(event);
    }
}

void DebugLogView::contextMenuEvent(QContextMenuEvent* event)
{
    ExecCopyMenu(
        this, event->globalPos(), cursor_ >= 0, [this] { Copy(); }, [this] { SelectAll(); });
}
