// SPDX-License-Identifier: GPL-3.0-or-later
// The few window adapters Qt lacks in the form the client uses: numbered status-bar panels,
// pictures by 1-based index, twips, the message box, insertion into a rich-text view at its
// selection, and the Latin-1 boundary between the protocol's byte texts and QString.
#pragma once

#include "messaging/Latin1Text.h"
#include "messaging/MessageBox.h"

#include <QIcon>
#include <QObject>
#include <QPushButton>
#include <QRect>
#include <QScrollBar>
#include <QSize>
#include <QStatusBar>
#include <QString>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class QKeyEvent;
class QLabel;
class QMenu;
class RichTextView;
class QWidget;

// --- sizes ---
// Logical pixels for a length in twips (15 twips per pixel).
int Twips(int twips);
// Sets the window's outer size (frame included, as far as the window system has told us), no
// larger than the room on its screen.
void SetOuterSize(QWidget* window, QSize outer);

// The program's name and icon, used as captions and window icons.
QIcon ProgramIcon();
// The icon of an image file, read at its first drawing rather than here: an SVG file's needs a
// plugin and a library of their own, and a window icon may never be drawn (offscreen, or on a
// desktop that shows none). Null when there is no such file.
QIcon DeferredIcon(const QString& path);

// A new control whose object name is its control name.
template <typename Control, typename... Arguments>
Control* Named(const char* name, Arguments&&... arguments)
{
    auto* control = new Control(std::forward<Arguments>(arguments)...);
    control->setObjectName(QLatin1String(name));
    return control;
}

// --- accessibility ---
// A caption as a screen reader should say it: access-key ampersands and a closing colon gone.
QString CaptionWords(const QString& caption);

// What assistive technology says for one control; no description leaves the control's own.
struct AccessibleWords
{
    const char* control;
    const char* name;
    const char* description = nullptr;
};

// Gives every named control inside the window a name in words, since a control name means
// nothing to a listener: its entry in words, else the text of the label it belongs to, else
// its own caption or title. A name the control already has stays. Called once a window has
// built its controls.
void NameControlsForAccessibility(QWidget* window,
                                  std::initializer_list<AccessibleWords> words = {});

// --- start-up ---
// Runs `work` once, at the event loop's turn after each of the windows has painted, so that
// what the windows do not need keeps off the way to their showing. A window that is never
// drawn (one on another workspace, or closed before it painted) holds it up for `latestMs` at
// most. Never runs once the first window is gone. Until it has run, the first window has a child
// named afterWindowsPainted.
void AfterWindowsPainted(std::initializer_list<QWidget*> windows, std::function<void()> work,
                         int latestMs = 1000);

// --- keyboard ---
// Qt only highlights an item whose access key another item shares, even a disabled one; in
// this menu a key that only one enabled, shown item has chooses that item at once.
void ChooseSoleAccessKeys(QMenu* menu);
// The first arrow key in a list where nothing is selected selects the item the keyboard is on
// (the first one when none): otherwise, with one item, no key ever selects it.
class QTreeWidget;
void SelectFromFirstArrowKey(QTreeWidget* view);
// Esc closes the window; true when the key was a plain Esc.
bool CloseOnEscape(QWidget* window, QKeyEvent* event);

// --- message box ---
// ShowMessage and ProgramName: messaging/MessageBox.h.

// A tooltip that shows the text as the characters it holds, lines and all: a plain tooltip is
// read as markup wherever its first line holds something like a tag.
QString PlainToolTip(const QString& text);

// --- Latin-1 boundary: messaging/Latin1Text.h ---

// --- image list ---
// Pictures addressed by 1-based index, as the windows refer to them.
// A button whose double click is one click: the second half of it does not press it again,
// so a double click on Send sends once.
class SingleClickButton : public QPushButton
{
public:
    using QPushButton::QPushButton;

protected:
    void mouseDoubleClickEvent(QMouseEvent* event) override;
};

class ImageList : public QObject
{
    Q_OBJECT
public:
    explicit ImageList(QObject* parent = nullptr) : QObject(parent) {}
    void Add(const QIcon& picture) { pictures_.push_back(picture); }
    int Count() const { return static_cast<int>(pictures_.size()); }
    // A null icon for an index outside 1..Count().
    QIcon Picture(int index) const;

private:
    std::vector<QIcon> pictures_;
};

// --- status bar with numbered panels ---
class PanelStatusBar : public QStatusBar
{
    Q_OBJECT
public:
    explicit PanelStatusBar(int panelCount, QWidget* parent = nullptr);
    int PanelCount() const { return static_cast<int>(panels_.size()); }
    // Panels are 1-based; an index outside 1..PanelCount() is ignored (or reads as empty).
    void SetPanelText(int index, const QString& text);
    void SetPanelPicture(int index, const QIcon& picture);
    QString PanelText(int index) const;
    QIcon PanelPicture(int index) const;
    // The bar's top edge in its parent's coordinates.
    int TopEdge() const { return geometry().top(); }

private:
    struct Panel
    {
        QLabel* picture = nullptr;
        QLabel* text = nullptr;
        QIcon icon;
    };
    const Panel* PanelAt(int index) const;
    std::vector<Panel> panels_;
};

// The window's layout: the body filling it above a one-panel status bar, named stBar, docked to
// the bottom edge.
PanelStatusBar* DockStatusBar(QWidget* window, QWidget* body);

// --- rich-text view: insertion at the end with the current insertion format ---
// A colour value as the windows give it: 24 bits, low byte red, high byte blue.
QColor ToolkitColour(std::uint32_t value);
// The other way round.
std::uint32_t ToolkitValue(const QColor& colour);
// New text goes at the end, after everything already shown, in the format of the text there
// until it is set again. The user's selection stays as it is.
void ResetSelection(RichTextView* view);
void SetInsertionColour(RichTextView* view, std::uint32_t value);
void SetInsertionItalic(RichTextView* view, bool on);
void SetInsertionBold(RichTextView* view, bool on);
// Inserts plain text (markup is shown, not interpreted); CRLF, CR and LF each break the line.
void InsertText(RichTextView* view, const QString& text);
// As InsertText, with the web, FTP and mail addresses in it as links.
void InsertTextWithLinks(RichTextView* view, QStringView text);

// --- read-only text views: the keys, the menu and the scroll bar they share ---
// A scroll bar that repaints for a change of its range, steps or value only when that changes
// what it shows. A view growing by thousands of lines a second changes its range at every
// refresh, but once the handle is as small as it gets and sits at the bottom, a repaint would
// draw the very same pixels; in some styles that costs more than the rest of the refresh.
class SteadyScrollBar : public QScrollBar
{
public:
    using QScrollBar::QScrollBar;

    // The changes made by `change` count as one: a range that grows before the value follows it
    // does not move the handle on the screen in between.
    template <typename Change> void Together(Change change)
    {
        const bool outer = !together_;
        together_ = true;
        struct Settle
        {
            SteadyScrollBar* bar;
            bool outer;
            ~Settle()
            {
                if (outer) {
                    bar->together_ = false;
                    bar->Settled();
                }
            }
        } settle{this, outer};
        change();
    }

protected:
    void sliderChange(SliderChange change) override;
    void paintEvent(QPaintEvent* event) override;

private:
    struct Look
    {
        QRect handle;
        bool atMinimum = false;
        bool atMaximum = false;
        int state = 0;
        bool operator==(const Look&) const = default;
    };
    Look CurrentLook() const;
    bool LooksAsPainted() const;
    void Settled();

    std::optional<Look> painted_;
    bool together_ = false;
    std::optional<SliderChange> pending_; // the last change while together_
};

// Ctrl+C copies, Ctrl+A selects everything; true when the key was one of those.
bool HandleCopyKeys(QKeyEvent* event, const std::function<void()>& copy,
                    const std::function<void()>& selectAll);
// The context menu: Copy, enabled only with something selected, and Select All.
void ExecCopyMenu(QWidget* owner, QPoint globalPos, bool canCopy, const std::function<void()>& copy,
                  const std::function<void()>& selectAll);
