// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/views/RichTextViewAccessible.h"

#include "ui/views/RichTextView.h"

// Presents a RichTextView to assistive technology as a multi-line text box whose text can be
// selected but not edited. Requests arrive as flat offsets into the plain text; the view's
// PositionOf turns them into paragraph positions, the view does the work, and OffsetOf turns
// positions back into offsets. Nothing is stored here, so each answer comes from the view as it is
// at the time of the call. Being a friend of the view, the class also reads its cursor, runs and
// formats directly.
RichTextAccessible::RichTextAccessible(RichTextView* view)
    : QAccessibleWidget(view, QAccessible::EditableText)
{
}

QAccessibleInterface* RichTextAccessible::Create(const QString& className, QObject* object)
{
    // The class name is what makes the cast below valid: isWidgetType() alone would accept any
    // widget. The null result leaves other objects to other factories.
    if (className == QLatin1String("RichTextView") && object != nullptr && object->isWidgetType()) {
        return new RichTextAccessible(static_cast<RichTextView*>(object));
    }
    return nullptr;
}

RichTextView* RichTextAccessible::View() const
{
    return static_cast<RichTextView*>(widget());
}

void* RichTextAccessible::interface_cast(QAccessible::InterfaceType type)
{
    if (type == QAccessible::TextInterface) {
        // The caller gets an untyped pointer, so it must already point at the text-interface base;
        // a plain `this` would have the wrong address under multiple inheritance.
        return static_cast<QAccessibleTextInterface*>(this);
    }
    return QAccessibleWidget::interface_cast(type);
}

QAccessible::State RichTextAccessible::state() const
{
    QAccessible::State state = QAccessibleWidget::state();
    // The role given in the constructor is editable text, so the state has to say that typing is
    // not possible.
    state.readOnly = true;
    state.multiLine = true;
    state.selectableText = true;
    return state;
}

QString RichTextAccessible::text(QAccessible::Text kind) const
{
    return kind == QAccessible::Value ? View()->PlainText() : QAccessibleWidget::text(kind);
}

void RichTextAccessible::selection(int index, int* startOffset, int* endOffset) const
{
    const bool selected = index == 0 && View()->HasSelection();
    *startOffset = selected ? View()->OffsetOf(View()->SelectionStart()) : 0;
    *endOffset = selected ? View()->OffsetOf(View()->SelectionEnd()) : 0;
}

int RichTextAccessible::selectionCount() const
{
    return View()->HasSelection() ? 1 : 0;
}

void RichTextAccessible::addSelection(int startOffset, int endOffset)
{
    setSelection(0, startOffset, endOffset);
}

void RichTextAccessible::removeSelection(int index)
{
    if (index == 0) {
        // Collapses onto the cursor, so cursorPosition() stays the same.
        View()->Select(View()->cursor_, View()->cursor_);
    }
}

void RichTextAccessible::setSelection(int index, int startOffset, int endOffset)
{
    if (index == 0) {
        // The start becomes the anchor and the end the cursor, so the cursor lands on endOffset
        // even when that is the smaller of the two.
        View()->Select(View()->PositionOf(startOffset), View()->PositionOf(endOffset));
    }
}

int RichTextAccessible::cursorPosition() const
{
    return View()->OffsetOf(View()->cursor_);
}

void RichTextAccessible::setCursorPosition(int position)
{
    const RichTextView::Position at = View()->PositionOf(position);
    View()->Select(at, at);
}

QString RichTextAccessible::text(int startOffset, int endOffset) const
{
    return View()->TextBetween(View()->PositionOf(startOffset), View()->PositionOf(endOffset));
}

int RichTextAccessible::characterCount() const
{
    return View()->CharacterCount();
}

QRect RichTextAccessible::characterRect(int offset) const
{
    const RichTextView::Position at = View()->PositionOf(offset);
    QRect rect = View()->PositionRect(at);
    // The paragraph is not placed on the screen. Returning before the mapping below keeps the
    // rectangle null.
    if (rect.isNull()) {
        return rect;
    }
    // The width comes from where the next character starts: with x at 10 and the next at 18, right
    // becomes 17, as QRect's right edge is inclusive. If the next position is on another line or
    // not further right, the rectangle keeps its own width.
    const QRect next = View()->PositionRect(RichTextView::Position{at.paragraph, at.offset + 1});
    if (next.y() == rect.y() && next.x() > rect.x()) {
        rect.setRight(next.x() - 1);
    }
    return QRect(View()->viewport()->mapToGlobal(rect.topLeft()), rect.size());
}

int RichTextAccessible::offsetAtPoint(const QPoint& point) const
{
    const QPoint local = View()->viewport()->mapFromGlobal(point);
    if (!View()->viewport()->rect().contains(local)) {
        return -1;
    }
    return View()->OffsetOf(View()->PositionAt(local));
}

void RichTextAccessible::scrollToSubstring(int startIndex, int /*endIndex*/)
{
    View()->ScrollTo(View()->PositionOf(startIndex));
}

// The run around the offset, in the attribute form assistive technology reads.
QString RichTextAccessible::attributes(int offset, int* startOffset, int* endOffset) const
{
    const RichTextView* view = View();
    const RichTextView::Position at = view->PositionOf(offset);
    *startOffset = *endOffset = view->OffsetOf(at);
    const auto& paragraph = view->paragraphs_[static_cast<std::size_t>(at.paragraph)];
    // Stored run numbers count from a fixed origin, so FirstRunOf() must convert them to indices:
    // firstRun 12 with runBase_ 10 is runs_[2].
    for (std::size_t r = view->FirstRunOf(paragraph); r < view->RunsEnd(at.paragraph); ++r) {
        const std::uint32_t start = view->runs_[r].start;
        const std::uint32_t end = view->RunEnd(at.paragraph, r);
        // Runs are half-open: with runs 0 to 5 and 5 to 9, offset 5 belongs to the second.
        if (static_cast<std::uint32_t>(at.offset) < start ||
            static_cast<std::uint32_t>(at.offset) >= end) {
            continue;
        }
        *startOffset = view->OffsetOf(RichTextView::Position{at.paragraph, int(start)});
        *endOffset = view->OffsetOf(RichTextView::Position{at.paragraph, int(end)});
        const auto& format = view->formats_[view->runs_[r].format];
        return QStringLiteral("font-style:%1;font-weight:%2;color:rgb(%3,%4,%5);")
            .arg(format.italic ? QStringLiteral("italic") : QStringLiteral("normal"))
            .arg(format.bold ? QStringLiteral("bold") : QStringLiteral("normal"))
            .arg(qRed(format.colour))
            .arg(qGreen(format.colour))
            .arg(qBlue(format.colour));
    }
    // No run covers an empty paragraph or the position at a paragraph's end; the range stays
    // empty, as set at the top.
    return QString();
}
