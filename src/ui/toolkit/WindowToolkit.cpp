// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/toolkit/WindowToolkit.h"

#include "messaging/TextLinks.h"
#include "protocol/session/modDeclaration.h"
#include "ui/toolkit/WindowPlacement.h"
#include "ui/views/RichTextView.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QFile>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHash>
#include <QIconEngine>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QSet>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTextDocument>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <utility>

// At global scope: the resource initializer is declared in the global namespace.
static void InitResources()
{
    Q_INIT_RESOURCE(quilvane);
}

namespace {

// The icons live in the static core library, whose resource object the linker would otherwise
// leave out; this file is linked by every window that shows one.
const bool resourcesReady = [] {
    InitResources();
    return true;
}();

} // namespace

// The division is done in floating point so that lround can go to the nearest pixel: 285 twips
// give 19, 22 give 1 (1.47) and 23 give 2 (1.53). A whole-number division would cut 23 down to 1.
int Twips(int twips)
{
    return static_cast<int>(std::lround(twips / 15.0));
}

void SetOuterSize(QWidget* window, QSize outer)
{
    if (window == nullptr) {
        return;
    }
    // Before the window system has framed the window the frame reads as nothing.
    const QSize frame = window->frameGeometry().size() - window->geometry().size();
    // resize() takes the size without the frame, so the frame comes off first: 400 x 300 outside
    // with a frame of 8 x 30 asks for 392 x 270. boundedTo then takes the smaller width and the
    // smaller height separately.
    window->resize((outer - frame).boundedTo(RoomOnScreen(window)));
}

namespace {

// Stands for the icon of a file until something asks for its pictures, then hands each question
// to that icon's own engine unscaled, as QIcon would, since the QIcon around this one scales.
class DeferredFileIcon : public QIconEngine
{
public:
    explicit DeferredFileIcon(QString path) : path_(std::move(path)) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override
    {
        Real().paint(painter, rect, Qt::AlignCenter, mode, state);
    }
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override
    {
        return Real().pixmap(size, 1.0, mode, state);
    }
    // As the SVG engine answers it: the size of the picture it would draw.
    QSize actualSize(const QSize& size, QIcon::Mode mode, QIcon::State state) override
    {
        // The size comes from a picture really drawn, so this question too reads the file. A
        // picture that cannot be drawn answers with an invalid size.
        const QPixmap picture = pixmap(size, mode, state);
        return picture.isNull() ? QSize() : picture.size();
    }
    QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override
    {
        return Real().availableSizes(mode, state);
    }
    // Asked as soon as a window takes the icon; the file is read later.
    bool isNull() override { return real_ ? real_->isNull() : !QFile::exists(path_); }
    // The copy takes the path alone and not an icon already read, so it reads the file itself when
    // first asked to draw.
    QIconEngine* clone() const override { return new DeferredFileIcon(path_); }

private:
    // The one place where the file is read: the first call fills real_, later ones return the same
    // icon. Painting, pixmaps and sizes go through here; isNull() does not, or taking the icon
    // would load it.
    const QIcon& Real()
    {
        if (!real_) {
            real_ = QIcon(path_);
        }
        return *real_;
    }

    QString path_;
    // Empty until the first drawing. From then on isNull() answers from the icon read instead of
    // from the file's existence.
    std::optional<QIcon> real_;
};

} // namespace

QIcon DeferredIcon(const QString& path)
{
    // The QIcon takes ownership of the engine.
    return QIcon(new DeferredFileIcon(path));
}

QIcon ProgramIcon()
{
    (void)resourcesReady;
    return DeferredIcon(QStringLiteral(":/icons/quilvane.svg"));
}

QString CaptionWords(const QString& caption)
{
    QString words;
    words.reserve(caption.size());
    // "&Save && exit:" becomes "Save & exit": a marker is stepped over and the character after it
    // copied, whatever it is, so a second ampersand survives. An ampersand at the very end has
    // nothing after it and is copied as it stands.
    for (qsizetype i = 0; i < caption.size(); ++i) {
        // "&x" is the access key x, "&&" a shown ampersand.
        if (caption[i] == QLatin1Char('&') && i + 1 < caption.size()) {
            ++i;
        }
        words += caption[i];
    }
    // Trimmed before the colon is looked for, since a trailing space would hide it, and again
    // afterwards for a space that stood before it: "Name : " ends as "Name". One colon at most is
    // removed.
    words = words.trimmed();
    if (words.endsWith(QLatin1Char(':'))) {
        words.chop(1);
    }
    return words.trimmed();
}

namespace {

// Other kinds of control answer with an empty text, which leaves them without a name from here.
QString OwnCaption(const QWidget* control)
{
    if (const auto* button = qobject_cast<const QAbstractButton*>(control)) {
        return button->text();
    }
    if (const auto* group = qobject_cast<const QGroupBox*>(control)) {
        return group->title();
    }
    if (const auto* menu = qobject_cast<const QMenu*>(control)) {
        return menu->title();
    }
    return QString();
}

} // namespace

// An entry in words is applied before the existing name is looked at, so it replaces a name the
// control already has; label and caption fill in only where there is none. The window itself is
// not among its children and gets no name here.
void NameControlsForAccessibility(QWidget* window, std::initializer_list<AccessibleWords> words)
{
    if (window == nullptr) {
        return;
    }
    // Collected before the controls are visited, because a label knows its buddy but a control
    // does not know its label. With two labels for one control, the later one found wins.
    QHash<const QWidget*, QString> labelOf;
    for (const QLabel* label : window->findChildren<QLabel*>()) {
        if (label->buddy() != nullptr) {
            labelOf.insert(label->buddy(), label->text());
        }
    }
    for (QWidget* control : window->findChildren<QWidget*>()) {
        const QString name = control->objectName();
        // Qt names some of the parts inside its own widgets; those are not controls.
        if (name.isEmpty() || name.startsWith(QLatin1String("qt_"))) {
            continue;
        }
        const auto entry = std::find_if(words.begin(), words.end(), [&name](const auto& w) {
            return name == QLatin1String(w.control);
        });
        if (entry != words.end()) {
            control->setAccessibleName(QString::fromLatin1(entry->name));
            // Without a description in the entry, one set earlier on the control is kept.
            if (entry->description != nullptr) {
                control->setAccessibleDescription(QString::fromLatin1(entry->description));
            }
            continue;
        }
        if (!control->accessibleName().isEmpty()) {
            continue;
        }
        // The control's own caption counts only when no label points to it: a label with an empty
        // text still takes precedence, and the control then stays unnamed.
        const QString caption = labelOf.value(control, OwnCaption(control));
        if (!caption.isEmpty()) {
            control->setAccessibleName(CaptionWords(caption));
        }
    }
}

namespace {

// Watches every widget's paint, since a window's first paint may come to its children only.
class PaintWaiter : public QObject
{
public:
    // As a child of the first window the waiter dies with it, and its timers and event filter go
    // too, so the work cannot run afterwards.
    PaintWaiter(QWidget* owner, std::function<void()> work) : QObject(owner), work_(std::move(work))
    {
        setObjectName(QStringLiteral("afterWindowsPainted"));
    }

    void Wait(QWidget* window)
    {
        waiting_.insert(window);
        // A window destroyed before painting counts as painted, so it does not hold up the others.
        // By then the pointer serves only as a key in the set and is not followed.
        connect(window, &QObject::destroyed, this, [this, window] { Painted(window); });
    }

    // Called after the last Wait(), since an empty set here means there is nothing to wait for;
    // the work then still goes through the zero timer and not straight from this call.
    void Start(int latestMs)
    {
        if (waiting_.isEmpty()) {
            Go();
            return;
        }
        // On the application the filter sees the events of every widget, including children that
        // paint in their window's stead. That costs a call for each event, so Go() takes it off
        // again.
        QCoreApplication::instance()->installEventFilter(this);
        QTimer::singleShot(latestMs, this, &PaintWaiter::Go);
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && watched->isWidgetType()) {
            // A child's paint is credited to the top-level window it stands in.
            Painted(static_cast<QWidget*>(watched)->window());
        }
        return false;
    }

private:
    void Painted(QWidget* window)
    {
        // remove() is true only for a window still waited for, so repeated paints and windows not
        // in the set change nothing.
        if (waiting_.remove(window) && waiting_.isEmpty()) {
            Go();
        }
    }

    // A zero timer times out once the events already waiting, the paint's own among them,
    // are done.
    void Go()
    {
        // The last paint and the time limit both lead here, and whichever comes second must not
        // start the work again.
        if (gone_) {
            return;
        }
        gone_ = true;
        QCoreApplication::instance()->removeEventFilter(this);
        auto* idle = new QTimer(this);
        idle->setSingleShot(true);
        connect(idle, &QTimer::timeout, this, [this] {
            // The work may destroy the first window, and this object with it. So the function is
            // moved to a local that outlives the object, deletion is requested beforehand, and no
            // member is touched after the call.
            const std::function<void()> work = std::move(work_);
            deleteLater();
            work();
        });
        idle->start(0);
    }

    std::function<void()> work_;
    QSet<QWidget*> waiting_;
    bool gone_ = false;
};

} // namespace

void AfterWindowsPainted(std::initializer_list<QWidget*> windows, std::function<void()> work,
                         int latestMs)
{
    // The first window becomes the waiter's parent and so must exist. Without it, or without an
    // application, the work is dropped and not run at once.
    if (windows.size() == 0 || *windows.begin() == nullptr ||
        QCoreApplication::instance() == nullptr) {
        return;
    }
    auto* waiter = new PaintWaiter(*windows.begin(), std::move(work));
    for (QWidget* window : windows) {
        // A hidden window would not paint, so only visible ones are waited for.
        if (window != nullptr && window->isVisible()) {
            waiter->Wait(window);
        }
    }
    waiter->Start(latestMs);
}

namespace {

// Matches the letter of a key press against the access keys of a menu's items.
class SoleAccessKeyFilter final : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        auto* menu = qobject_cast<QMenu*>(watched);
        if (menu == nullptr || event->type() != QEvent::KeyPress) {
            return false;
        }
        const auto* key = static_cast<QKeyEvent*>(event);
        // The keypad flag says only where the key sits. Apart from it, a plain letter, Alt or
        // Shift is taken; Ctrl and combinations of modifiers are left to Qt.
        const Qt::KeyboardModifiers modifiers = key->modifiers() & ~Qt::KeypadModifier;
        if (key->text().size() != 1 ||
            (modifiers != Qt::NoModifier && modifiers != Qt::AltModifier &&
             modifiers != Qt::ShiftModifier)) {
            return false;
        }
        // Upper case, because Qt's codes for the letter keys are those of the capitals: "s" is
        // compared as "S". The mnemonic of an item is Alt with its letter, and key() leaves out
        // the Alt.
        const int letter = key->text().at(0).toUpper().unicode();
        QAction* sole = nullptr;
        int sharing = 0;
        for (QAction* item : menu->actions()) {
            if (item->isSeparator() || !item->isVisible() ||
                static_cast<int>(QKeySequence::mnemonic(item->text())[0].key()) != letter) {
                continue;
            }
            // Disabled items count as sharing but cannot be chosen. With "&Save" enabled and
            // "&Send" disabled, S gives sharing 2 and sole Save, so Save is chosen; with both
            // enabled the loop gives up at the second.
            ++sharing;
            if (item->isEnabled()) {
                if (sole != nullptr) {
                    return false; // two enabled items: the user picks with the key again
                }
                sole = item;
            }
        }
        // Alone, the item is Qt's to choose; none enabled, nothing to choose.
        if (sole == nullptr || sharing < 2) {
            return false;
        }
        menu->setActiveAction(sole); // opens a submenu
        if (sole->menu() == nullptr) {
            // Return triggers the active item as if the user had pressed it. The event passes
            // through this same filter, but it carries no text and so is let through to the menu.
            QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
            QCoreApplication::sendEvent(menu, &enter);
        }
        return true;
    }
};

} // namespace

namespace {

class FirstArrowKeyFilter final : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // Acts only while nothing is selected. After the first key the view has a selection and
        // handles its arrows itself.
        auto* view = qobject_cast<QTreeWidget*>(watched);
        if (view == nullptr || event->type() != QEvent::KeyPress ||
            !view->selectedItems().isEmpty() || view->topLevelItemCount() == 0) {
            return false;
        }
        switch (static_cast<QKeyEvent*>(event)->key()) {
        case Qt::Key_Up:
        case Qt::Key_Down:
        case Qt::Key_Home:
        case Qt::Key_End:
        case Qt::Key_PageUp:
        case Qt::Key_PageDown:
            break;
        default:
            return false;
        }
        // An item can be current, with the keyboard on it, without being selected; that one is
        // preferred to the top of the list.
        QTreeWidgetItem* item =
            view->currentItem() != nullptr ? view->currentItem() : view->topLevelItem(0);
        view->setCurrentItem(item);
        item->setSelected(true);
        // The key is used up by selecting, so it does not move as well: in a fresh list the first
        // Down selects the first item and the next Down goes to the second.
        return true;
    }
};

} // namespace

void SelectFromFirstArrowKey(QTreeWidget* view)
{
    // The view owns the filter, which therefore lasts as long as the view. The view must not be
    // null.
    view->installEventFilter(new FirstArrowKeyFilter(view));
}

void ChooseSoleAccessKeys(QMenu* menu)
{
    if (menu != nullptr) {
        menu->installEventFilter(new SoleAccessKeyFilter(menu));
    }
}

bool CloseOnEscape(QWidget* window, QKeyEvent* event)
{
    // Esc with a modifier is not taken and stays with the caller.
    if (event->key() != Qt::Key_Escape || event->modifiers() != Qt::NoModifier) {
        return false;
    }
    // Accepted so that the key does not go on to a parent widget. The answer is true even if the
    // window refuses to close: it tells that the key was used.
    event->accept();
    window->close();
    return true;
}

QString PlainToolTip(const QString& text)
{
    // An empty text must stay empty: converted, it would become an empty paragraph, which is no
    // longer an empty string to Qt.
    if (text.isEmpty()) {
        return text; // no tooltip
    }
    // The conversion escapes what looks like a tag and turns line feeds into markup, so CRLF is
    // first reduced to LF. Normal white space lets long lines wrap.
    return Qt::convertFromPlainText(
        QString(text).replace(QLatin1String("\r\n"), QLatin1String("\n")), Qt::WhiteSpaceNormal);
}

QIcon ImageList::Picture(int index) const
{
    // Index 1 is the first picture, stored at 0. Index 0 and Count() + 1 both give the null icon,
    // which callers can pass on without a check.
    if (index < 1 || index > Count()) {
        return QIcon();
    }
    return pictures_[static_cast<std::size_t>(index - 1)];
}

PanelStatusBar::PanelStatusBar(int panelCount, QWidget* parent) : QStatusBar(parent)
{
    for (int i = 0; i < panelCount; ++i) {
        auto* frame = new QWidget(this);
        frame->setObjectName(QStringLiteral("panel%1").arg(i + 1));
        auto* layout = new QHBoxLayout(frame);
        layout->setContentsMargins(2, 0, 2, 0);
        layout->setSpacing(3);
        Panel panel;
        panel.picture = new QLabel(frame);
        panel.picture->setFixedSize(16, 16);
        // Hidden until SetPanelPicture gives it a real icon, so that a panel with text alone
        // leaves no gap for it.
        panel.picture->hide();
        panel.text = new QLabel(frame);
        panel.text->setTextFormat(Qt::PlainText); // a nickname or a server's text, never markup
        layout->addWidget(panel.picture);
        layout->addWidget(panel.text, 1);
        // The last panel takes the width that is left, like a spring panel.
        addWidget(frame, i + 1 == panelCount ? 1 : 0);
        // With three panels the first two are at least 130 pixels wide and do not stretch; the
        // third has no minimum and takes the rest.
        frame->setMinimumWidth(i + 1 == panelCount ? 0 : 130);
        // The record holds plain pointers: the labels belong to their frame and the frame to the
        // bar.
        panels_.push_back(panel);
    }
}

PanelStatusBar* DockStatusBar(QWidget* window, QWidget* body)
{
    auto* bar = new PanelStatusBar(1, window);
    bar->setObjectName(QStringLiteral("stBar"));
    bar->setAccessibleName(QStringLiteral("Status"));
    // 285 twips are 19 pixels.
    bar->setFixedHeight(Twips(285));
    // Becomes the window's own layout, so the window must not have one yet. The body is made a
    // child of the window by being added.
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(body, 1);
    layout->addWidget(bar);
    return bar;
}

const PanelStatusBar::Panel* PanelStatusBar::PanelAt(int index) const
{
    // The bounds check the panel methods rely on: outside 1 to PanelCount() they get null, and
    // then do nothing or return an empty value.
    if (index < 1 || index > PanelCount()) {
        return nullptr;
    }
    return &panels_[static_cast<std::size_t>(index - 1)];
}

void PanelStatusBar::SetPanelText(int index, const QString& text)
{
    if (const Panel* panel = PanelAt(index)) {
        panel->text->setText(text);
    }
}

void PanelStatusBar::SetPanelPicture(int index, const QIcon& picture)
{
    if (PanelAt(index) == nullptr) {
        return;
    }
    // PanelAt() gives read-only access, while the icon has to be stored, so the panel is looked up
    // again once the index is known to be good.
    Panel& panel = panels_[static_cast<std::size_t>(index - 1)];
    panel.icon = picture;
    panel.picture->setPixmap(picture.pixmap(16, 16));
    // A null icon hides the label, and the text moves into its place.
    panel.picture->setVisible(!picture.isNull());
}

QString PanelStatusBar::PanelText(int index) const
{
    const Panel* panel = PanelAt(index);
    return panel != nullptr ? panel->text->text() : QString();
}

QIcon PanelStatusBar::PanelPicture(int index) const
{
    const Panel* panel = PanelAt(index);
    return panel != nullptr ? panel->icon : QIcon();
}

QColor ToolkitColour(std::uint32_t value)
{
    // 0xFF8000 gives red 0, green 128 and blue 255. Bits above the lowest 24 are ignored.
    return QColor(static_cast<int>(value & 0xFF), static_cast<int>((value >> 8) & 0xFF),
                  static_cast<int>((value >> 16) & 0xFF));
}

std::uint32_t ToolkitValue(const QColor& colour)
{
    // Red 1, green 2 and blue 3 give 0x030201. The colour's transparency is not carried over.
    return static_cast<std::uint32_t>(colour.red()) |
           static_cast<std::uint32_t>(colour.green()) << 8 |
           static_cast<std::uint32_t>(colour.blue()) << 16;
}

void ResetSelection(RichTextView* view)
{
    // This and the insertion helpers below accept a null view and do nothing with it.
    if (view != nullptr) {
        view->MoveInsertionToEnd();
    }
}

void SetInsertionColour(RichTextView* view, std::uint32_t value)
{
    if (view != nullptr) {
        view->SetInsertionColour(ToolkitColour(value));
    }
}

void SetInsertionItalic(RichTextView* view, bool on)
{
    if (view != nullptr) {
        view->SetInsertionItalic(on);
    }
}

void SetInsertionBold(RichTextView* view, bool on)
{
    if (view != nullptr) {
        view->SetInsertionBold(on);
    }
}

void InsertText(RichTextView* view, const QString& text)
{
    if (view != nullptr) {
        view->Append(text);
    }
}

void InsertTextWithLinks(RichTextView* view, QStringView text)
{
    if (view == nullptr) {
        return;
    }
    // Where the text not yet inserted begins. In a text of 20 characters with a link at 4, 10
    // long, the pieces are 0 to 4 plain, 4 to 14 as the link and 14 to 20 plain. The links must
    // come in order and without overlap, or a slice would get a negative length.
    qsizetype done = 0;
    for (const TextLink& link : FindLinks(text)) {
        view->Append(text.sliced(done, link.start - done));
        view->SetInsertionLink(link.target);
        view->Append(text.sliced(link.start, link.length));
        // The link is part of the insertion format, so it is cleared before the plain text that
        // follows.
        view->SetInsertionLink(QString());
        done = link.start + link.length;
    }
    // The rest after the last link, or the whole text when there was none.
    view->Append(text.sliced(done));
}

SteadyScrollBar::Look SteadyScrollBar::CurrentLook() const
{
    // The style works out the handle in whole pixels, so a change of value too small to move it
    // gives an equal look. The state flags are included because they too can change the drawing.
    QStyleOptionSlider option;
    initStyleOption(&option);
    return Look{
        style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, this),
        value() == minimum(), value() == maximum(), static_cast<int>(option.state)};
}

bool SteadyScrollBar::LooksAsPainted() const
{
    // Before the first paint there is nothing to compare with, and the change goes through.
    return painted_.has_value() && *painted_ == CurrentLook();
}

void SteadyScrollBar::sliderChange(SliderChange change)
{
    // A transient bar shows itself at a change, whatever it looks like.
    if (change == SliderOrientationChange ||
        style()->styleHint(QStyle::SH_ScrollBar_Transient, nullptr, this)) {
        QScrollBar::sliderChange(change);
    } else if (together_) {
        // Inside Together() the change is only noted, a later one replacing an earlier one: a
        // single repaint at the end shows the final state.
        pending_ = change;
    } else if (!LooksAsPainted()) {
        QScrollBar::sliderChange(change);
    }
}

void SteadyScrollBar::Settled()
{
    // Emptied before use, so one group of changes leads to one repaint at most. If the range grows
    // from 100 to 120 and the value follows from 100 to 120, the handle is at the bottom again,
    // and nothing is drawn when it also kept its size.
    const std::optional<SliderChange> change = std::exchange(pending_, std::nullopt);
    if (change && !LooksAsPainted()) {
        QScrollBar::sliderChange(*change);
    }
}

void SteadyScrollBar::paintEvent(QPaintEvent* event)
{
    // Recorded at every paint, whatever caused it, so that later changes are compared with what
    // was last drawn.
    painted_ = CurrentLook();
    QScrollBar::paintEvent(event);
}

bool HandleCopyKeys(QKeyEvent* event, const std::function<void()>& copy,
                    const std::function<void()>& selectAll)
{
    // matches() goes by the platform's own key bindings, so other keys it assigns to copying work
    // too.
    if (event->matches(QKeySequence::Copy)) {
        copy();
        return true;
    }
    if (event->matches(QKeySequence::SelectAll)) {
        selectAll();
        return true;
    }
    return false;
}

void ExecCopyMenu(QWidget* owner, QPoint globalPos, bool canCopy, const std::function<void()>& copy,
                  const std::function<void()>& selectAll)
{
    // The menu lives on the stack, which works because exec() returns only after it has closed.
    QMenu menu(owner);
    QAction* copyAction =
        menu.addAction(QCoreApplication::translate("ReadOnlyText", "&Copy"), owner, copy);
    copyAction->setEnabled(canCopy);
    menu.addAction(QCoreApplication::translate("ReadOnlyText", "Select &All"), owner, selectAll);
    menu.exec(globalPos);
}

void SingleClickButton::mouseDoubleClickEvent(QMouseEvent* event)
{
    // QWidget's handling would treat the double click as another press, and the release after it
    // would then click again.
    event->accept();
}
