// SPDX-License-Identifier: GPL-3.0-or-later
// What assistive technology reads: the text, the selection and where each character is, as it
// would from a read-only text box.
#pragma once

#include <QAccessibleWidget>

class RichTextView;

class RichTextAccessible : public QAccessibleWidget, public QAccessibleTextInterface
{
public:
    explicit RichTextAccessible(RichTextView* view);
    // For QAccessible::installFactory: the interface of every RichTextView.
    static QAccessibleInterface* Create(const QString& className, QObject* object);

    void* interface_cast(QAccessible::InterfaceType type) override;
    QAccessible::State state() const override;
    QString text(QAccessible::Text kind) const override;

    void selection(int index, int* startOffset, int* endOffset) const override;
    int selectionCount() const override;
    void addSelection(int startOffset, int endOffset) override;
    void removeSelection(int index) override;
    void setSelection(int index, int startOffset, int endOffset) override;
    int cursorPosition() const override;
    void setCursorPosition(int position) override;

    QString text(int startOffset, int endOffset) const override;
    int characterCount() const override;

    QRect characterRect(int offset) const override;
    int offsetAtPoint(const QPoint& point) const override;
    void scrollToSubstring(int startIndex, int endIndex) override;

    QString attributes(int offset, int* startOffset, int* endOffset) const override;

private:
    RichTextView* View() const;
};
