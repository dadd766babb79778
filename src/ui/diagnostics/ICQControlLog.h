// SPDX-License-Identifier: GPL-3.0-or-later
// The debug window's log: an append-only list model that keeps its lines as Latin-1 bytes in
// fixed-size chunks, and a view that paints only the rows on screen. Appending costs the same
// at the millionth line as at the first: nothing is ever moved or laid out again, and the view
// catches up at most every REFRESH_MS milliseconds however fast lines come in. With a limit set,
// the oldest lines go a chunk at a time once the newest `limit` fill the later chunks.
#pragma once

#include "ui/views/AppendOnlyChunks.h"

#include <QAbstractListModel>
#include <QAbstractScrollArea>
#include <QColor>
#include <QTimer>

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

class SteadyScrollBar;

class DebugLogModel : public QAbstractListModel
{
    Q_OBJECT
public:
    static constexpr int REFRESH_MS = 40;

    explicit DebugLogModel(QObject* parent = nullptr);

    // The insertion colour as a 24-bit value, low byte red, high byte blue.
    void SetInsertionColour(std::uint32_t value);
    // Inserts at the end. A line break (CRLF, CR or LF) ends the current line; `entry` marks
    // the text as one log entry, so its lines can be read back together.
    void Insert(std::string_view text, bool entry);
    void Clear();
    // Keeps at least the newest `lines` lines and lets the older ones go in whole chunks; 0
    // keeps every line.
    void SetKeptLines(int lines);
    int KeptLines() const { return keptLines_; }
    std::int64_t DroppedLines() const { return dropped_; }

    // Every line stored so far, including those the view has not been told about yet.
    int LineCount() const { return static_cast<int>(rows_.size()); }
    std::string_view LineText(int row) const; // without its line break
    QColor LineColour(int row) const;
    // Each entry's text as it was inserted, minus the final line break.
    std::vector<std::string> Entries() const;
    int LongestLine() const { return longest_; }
    std::size_t StoredBytes() const; // what the lines occupy, for the benchmark

    // Tells the views about every pending line now instead of at the next refresh.
    void Flush();

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;

private:
    static constexpr std::size_t CHUNK_BYTES = 256 * 1024;

    struct Row
    {
        std::uint32_t chunk;
        std::uint32_t offset;
        std::uint32_t length : 31; // break bytes included
        std::uint32_t startsEntry : 1;
    };
    struct ColourRun
    {
        std::int64_t firstRow; // counting the dropped lines
        QRgb colour;
    };

    std::string_view RowBytes(const Row& row) const; // break bytes included
    // `breakBytes` of the bytes, at their end, are the break that ends the row.
    void AppendToOpenRow(std::string_view bytes, std::size_t breakBytes);
    void StartRow(bool startsEntry);
    bool OpenRowEnded() const;
    void DropOldest();

    AppendOnlyChunks<char, CHUNK_BYTES> text_;
    std::deque<Row> rows_;
    std::deque<ColourRun> colours_;
    int keptLines_ = 0;
    std::int64_t dropped_ = 0; // lines let go from the top
    QRgb insertionColour_ = qRgb(0, 0, 0);
    int committed_ = 0;
    int longest_ = 0;
    QTimer refresh_;
};

class DebugLogView : public QAbstractScrollArea
{
    Q_OBJECT
public:
    explicit DebugLogView(QWidget* parent = nullptr);
    void SetModel(DebugLogModel* model);
    DebugLogModel* Model() const { return model_; }

    // Selected rows as [first, last]; first is -1 when nothing is selected.
    int SelectionFirst() const;
    int SelectionLast() const;
    void SelectRows(int first, int last);
    void SelectAll();
    void Copy() const; // the selected lines to the clipboard
    QString SelectedText() const;
    int FirstVisibleRow() const;
    int RowHeight() const { return rowHeight_; }
    bool AtBottom() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    void RowsInserted();
    void RowsRemoved(int count);
    void ModelReset();
    void UpdateScrollBars();
    int VisibleRows() const;
    int RowAt(int y) const;
    void MoveCursorTo(int row, bool extend);

    DebugLogModel* model_ = nullptr;
    SteadyScrollBar* bar_ = nullptr;
    int rowHeight_ = 16;
    int charWidth_ = 8;
    int anchor_ = -1;
    int cursor_ = -1;
    bool keepingRows_ = false; // the bar moves with the rows, what is shown stays
};
