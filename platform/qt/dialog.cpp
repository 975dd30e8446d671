// SPDX-License-Identifier: MIT
// Dialogs from templates: fonts and dialog units, the controls, the modal run and its keyboard rules.
#include <QtCore/QEventLoop>
#include <QtGui/QCloseEvent>
#include <QtGui/QContextMenuEvent>
#include <QtGui/QFontDatabase>
#include <QtGui/QFontMetrics>
#include <QtGui/QKeyEvent>
#include <QtGui/QPixmap>
#include <QtWidgets/QApplication>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPushButton>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "../platform.h"
#include "dialog_units.h"
#include "widgets.h"

using namespace korvane::platform;

namespace {

const char* const kUmingFamily = "AR PL UMing CN";

// True for the names that dialog_font() replaces with kUmingFamily. A missing or empty name counts
// too, so a face that fails this test is a non-null string. Letter case is ignored.
bool is_song_face(const char* face)
{
    static const char* const faces[] = {
        "宋体", "SimSun", "新宋体", "NSimSun", "MS Shell Dlg", "MS Shell Dlg 2", "MS Sans Serif", "System"};
    if (!face || !*face) return true;
    for (const char* known : faces) {
        if (strcasecmp(face, known) == 0) return true;
    }
    return false;
}

}  // namespace

namespace korvane::platform {

void install_font_substitutions()
{
    // dialog_font() calls this each time, so the table is filled on the first call only.
    static bool done = false;
    if (done) return;
    done = true;
    for (const char* face : {"宋体", "SimSun", "新宋体", "NSimSun", "MS Shell Dlg", "MS Shell Dlg 2"}) {
        QFont::insertSubstitution(QString::fromUtf8(face), QString::fromUtf8(kUmingFamily));
    }
}

// Without the font that stands for 宋体, Qt falls back to another face whose metrics change every
// dialog's size; say which package brings it.
void report_missing_dialog_font()
{
    if (!QFontDatabase::hasFamily(QString::fromUtf8(kUmingFamily)))
        std::fprintf(stderr, "%s: the dialog font %s (for 宋体) is missing: install the package fonts-arphic-uming\n",
            program_invocation_short_name, kUmingFamily);
}

// Gives the text of labels without its access key marks: "Save && E&xit" becomes "Save & Exit". A
// lone & at the end is dropped.
QString strip_accelerators(const char* text)
{
    QString in = QString::fromUtf8(text ? text : "");
    QString out;
    out.reserve(in.size());
    for (qsizetype i = 0; i < in.size(); ++i) {
        if (in[i] == QLatin1Char('&') && i + 1 < in.size())
            ++i;  // "&x" -> "x", "&&" -> "&"
        else if (in[i] == QLatin1Char('&'))
            continue;
        out += in[i];
    }
    return out;
}

}  // namespace korvane::platform

// A size of 0 or less means 9 points, which gives 12 pixels; 8 points gives 10.67, rounded to 11.
// A weight of 0 or less keeps Qt's default, and others are held to 100..900.
QFont dialog_font(const char* face, int point_size, int weight, bool italic)
{
    install_font_substitutions();
    QFont font;
    font.setFamilies({QString::fromUtf8(is_song_face(face) ? kUmingFamily : face)});
    // Point size -> pixels at 96 dots per inch, as the original platform's dialogs at normal DPI; the
    // layout must not change with the screen's DPI.
    font.setPixelSize(MulDiv(point_size > 0 ? point_size : 9, 96, 72));
    if (weight > 0) font.setWeight(static_cast<QFont::Weight>(std::clamp(weight, 100, 900)));
    font.setItalic(italic);
    font.setStyleStrategy(QFont::NoAntialias);
    return font;
}

// Measures the pixel sizes that template coordinates are scaled by. With a total advance of 338,
// 338 / 26 = 13 and (13 + 1) / 2 = 7, which is the average of 6.5 rounded up.
void dialog_base_units(const QFont& font, int* base_x, int* base_y)
{
    static const QString alphabet = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    QFontMetrics metrics(font);
    // Average of the 52 letters, rounded: (sum / 26 + 1) / 2.
    if (base_x) *base_x = (metrics.horizontalAdvance(alphabet) / 26 + 1) / 2;
    if (base_y) *base_y = metrics.height();
}

namespace {
void template_base_units(const DialogTemplate& tpl, int* bx, int* by)
{
    dialog_base_units(dialog_font(tpl.fontFace, tpl.pointSize, tpl.weight, tpl.italic), bx, by);
}
// Template units are quarters of base_x across and eighths of base_y down. With bx 6, x 7 becomes
// 10.5, rounded to 11, and cx 50 becomes 75, so right is 86. The size is scaled apart from the
// origin, so controls with equal cx stay equally wide wherever they stand.
Rect map_rect(int x, int y, int cx, int cy, int bx, int by)
{
    Rect r;
    r.left = MulDiv(x, bx, 4);
    r.top = MulDiv(y, by, 8);
    r.right = r.left + MulDiv(cx, bx, 4);
    r.bottom = r.top + MulDiv(cy, by, 8);
    return r;
}
}  // namespace

Rect dialog_client_rect(const DialogTemplate& tpl)
{
    int bx = 0, by = 0;
    template_base_units(tpl, &bx, &by);
    return map_rect(0, 0, tpl.cx, tpl.cy, bx, by);
}

Rect control_rect(const DialogTemplate& tpl, const ControlTemplate& ctl)
{
    int bx = 0, by = 0;
    template_base_units(tpl, &bx, &by);
    // The kinds below replace part of the scaled rectangle: with by 12, a closed combo is 20
    // pixels high whatever its cy.
    Rect r = map_rect(ctl.x, ctl.y, ctl.cx, ctl.cy, bx, by);
    if (ctl.kind == IconStatic) {  // an icon static takes the icon's size
        r.right = r.left + 32;
        r.bottom = r.top + 32;
    } else if (ctl.kind == ComboBox && (ctl.style & 0x3) != CBS_SIMPLE) {
        // The template's height includes the drop-down list; the closed box is one line high.
        r.bottom = r.top + by + 8;
    }
    return r;
}

// ---------------------------------------------------------------------------------------------
// DialogWidget

bool DialogWidget::handle_key(QKeyEvent* event)
{
    // The result tells the caller whether the key is used up. DestroyBuiltWindow() clears dialog,
    // and from then on keys do nothing here.
    if (!dialog) return false;
    // The keypad's Enter carries KeypadModifier, which would fail the tests for no modifiers.
    const Qt::KeyboardModifiers mods = event->modifiers() & ~Qt::KeypadModifier;
    const int key = event->key();
    if (mods == Qt::NoModifier && key == Qt::Key_Escape) {
        dialog->SendMessage(WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
        return true;
    }
    if (mods == Qt::NoModifier && (key == Qt::Key_Return || key == Qt::Key_Enter)) {
        QWidget* focus = focusWidget();
        auto* host = dynamic_cast<WidgetHost*>(focus);
        // Enter presses the focused push button. With the focus elsewhere, even on a push-like
        // check box, whose kind is CheckBox, it sends the default button's command.
        if (host && (host->kind == PushButton || host->kind == DefPushButton)) {
            static_cast<QAbstractButton*>(focus)->click();
        } else {
            dialog->SendMessage(WM_COMMAND, MAKEWPARAM(static_cast<unsigned>(default_id), BN_CLICKED), 0);
        }
        return true;
    }
    if (mods == Qt::AltModifier && key == Qt::Key_Space) {
        Backend::track_system_menu(dialog, mapToGlobal(QPoint(0, 0)));
        return true;
    }
    if (mods == Qt::AltModifier && key == Qt::Key_F4) {
        dialog->SendMessage(WM_SYSCOMMAND, SC_CLOSE, 0);
        return true;
    }
    if (mods == Qt::NoModifier && key == Qt::Key_F1) {
        dialog->SendMessage(WM_COMMAND, MAKEWPARAM(ID_HELP, 0), 0);
        return true;
    }
    return false;
}

bool DialogWidget::eventFilter(QObject* watched, QEvent* event)
{
    // The filter sits on the controls and their children, so these keys are taken before a control
    // sees them; a combo cannot swallow Enter or Escape.
    if (event->type() == QEvent::KeyPress && handle_key(static_cast<QKeyEvent*>(event))) return true;
    return Hosted<QDialog>::eventFilter(watched, event);
}

void DialogWidget::keyPressEvent(QKeyEvent* event)
{
    if (handle_key(event)) return;
    QWidget::keyPressEvent(event);  // not QDialog's: its Escape and default-button rules are not ours
}

void DialogWidget::closeEvent(QCloseEvent* event)
{
    // The close box is the system menu's close command.
    if (dialog && isVisible()) {
        // Refusing Qt's close keeps the window up until the command's handler ends the dialog. A
        // hidden or detached widget just closes.
        event->ignore();
        dialog->SendMessage(WM_SYSCOMMAND, SC_CLOSE, 0);
        return;
    }
    event->accept();
}

void DialogWidget::contextMenuEvent(QContextMenuEvent* event)
{
    // Only the bare background opens the system menu; over a child the event is passed on.
    if (dialog && !childAt(event->pos())) {
        Backend::track_system_menu(dialog, event->globalPos());
        event->accept();
        return;
    }
    event->ignore();
}

// ---------------------------------------------------------------------------------------------
// Dialog

Dialog::Dialog(UINT template_id, Wnd* parent) : m_nIDTemplate(template_id), m_pParentWndForCreate(parent) {}

Dialog::~Dialog() { DestroyBuiltWindow(); }

// The units come in right and bottom, base_x across and base_y down; all four are zero without a
// window.
Rect Dialog::GetBaseUnits() const { return m_state ? Rect{0, 0, m_state->base_x, m_state->base_y} : Rect{}; }

namespace {

// Creates the widget of one template control; its window object is attached by the caller.
QWidget* create_control_widget(const ControlTemplate& c, QWidget* parent, WidgetHost** host_out)
{
    const uint32_t style = c.style;
    QWidget* widget = nullptr;
    WidgetHost* host = nullptr;
    // Keeps the one object under both of its base types, while its concrete Hosted type is still
    // known.
    auto make = [&](auto* w) {
        widget = w;
        host = w;
    };
    switch (c.kind) {
    case PushButton:
    case DefPushButton: {
        auto* b = new Hosted<QPushButton>(QString::fromUtf8(c.text ? c.text : ""), parent);
        // Qt's own default-button handling is off because handle_key() decides what Enter does.
        b->setAutoDefault(false);
        b->setDefault(false);
        make(b);
        break;
    }
    case CheckBox: {
        const uint32_t type = style & BS_TYPEMASK;
        QAbstractButton* b;
        if (style & BS_PUSHLIKE) {
            auto* p = new Hosted<QPushButton>(QString::fromUtf8(c.text ? c.text : ""), parent);
            p->setCheckable(true);
            p->setAutoDefault(false);
            p->setDefault(false);
            make(p);
            b = p;
        } else {
            auto* box = new Hosted<QCheckBox>(QString::fromUtf8(c.text ? c.text : ""), parent);
            box->setTristate(type == BS_3STATE || type == BS_AUTO3STATE);
            make(box);
            b = box;
        }
        (void)b;
        break;
    }
    case IconStatic: {
        auto* label = new Hosted<QLabel>(parent);
        const QImage& image = cached_icon_image(FindIcon(c.iconId), 32);
        if (!image.isNull()) label->setPixmap(QPixmap::fromImage(image));
        make(label);
        break;
    }
    case ComboBox: {
        auto* combo = new Hosted<QComboBox>(parent);
        const uint32_t type = style & 0x3;
        combo->setEditable(type == CBS_DROPDOWN || type == CBS_SIMPLE);
        combo->setInsertPolicy(QComboBox::NoInsert);  // typing never adds items
        make(combo);
        break;
    }
    case Static:
    default: {
        auto* label = new Hosted<QLabel>(parent);
        const bool no_prefix = (style & SS_NOPREFIX) != 0;
        label->setTextFormat(Qt::PlainText);
        label->setText(no_prefix ? QString::fromUtf8(c.text ? c.text : "") : strip_accelerators(c.text));
        const uint32_t type = style & SS_TYPEMASK;
        Qt::Alignment align = Qt::AlignTop;
        align |= type == SS_CENTER ? Qt::AlignHCenter : type == SS_RIGHT ? Qt::AlignRight : Qt::AlignLeft;
        label->setAlignment(align);
        label->setWordWrap(type <= SS_RIGHT);
        if (style & SS_SUNKEN) {
            label->setFrameStyle(QFrame::Panel | QFrame::Sunken);
            label->setLineWidth(1);
        }
        make(label);
        break;
    }
    }
    host->id = c.id;
    host->kind = c.kind;
    host->style = style;
    const bool focusable = c.kind != Static && c.kind != IconStatic;
    // Tab stops get StrongFocus; other controls that take input can only be clicked into.
    // focus_first_tab_stop() picks by this policy.
    widget->setFocusPolicy(!focusable ? Qt::NoFocus : (style & WS_TABSTOP) ? Qt::StrongFocus : Qt::ClickFocus);
    widget->setEnabled(!(style & WS_DISABLED));
    *host_out = host;
    return widget;
}

}  // namespace

bool Dialog::BuildWindow(Wnd* parent)
{
    // Refuses a second build before anything is changed, so a dialog object has at most one window
    // at a time.
    if (m_state) return false;
    const DialogTemplate* tpl = FindDialogTemplate(static_cast<int>(m_nIDTemplate));
    if (!tpl || !QApplication::instance()) return false;

    // An application window (WS_EX_APPWINDOW) is a top-level window of its own, owned by nobody, so
    // the desktop gives it a taskbar entry; any other dialog is owned by (transient for) its parent or
    // the main window.
    const bool app_window = (tpl->exStyle & WS_EX_APPWINDOW) != 0;
    QWidget* parent_widget = nullptr;
    if (!app_window) {
        if (QWidget* owner = widget_of(parent))
            parent_widget = owner->window();
        else if (Wnd* main = AfxGetMainWnd(); main && main != this && widget_of(main))
            parent_widget = widget_of(main)->window();
    }

    m_state = std::make_unique<DialogState>();
    m_state->app_window = app_window;
    auto* widget = new DialogWidget(parent_widget, this);
    m_state->widget = widget;
    const QFont font = dialog_font(tpl->fontFace, tpl->pointSize, tpl->weight, tpl->italic);
    widget->setFont(font);
    // The font comes first: the base units are measured from it, and the client area is scaled by
    // them.
    dialog_base_units(font, &m_state->base_x, &m_state->base_y);
    const Rect client = map_rect(0, 0, tpl->cx, tpl->cy, m_state->base_x, m_state->base_y);
    if (tpl->style & WS_THICKFRAME)
        widget->resize(client.Width(), client.Height());
    else
        widget->setFixedSize(client.Width(), client.Height());
    widget->setWindowTitle(QString::fromUtf8(tpl->caption ? tpl->caption : ""));
    Qt::WindowFlags flags = (app_window ? Qt::Window : Qt::Dialog) | Qt::CustomizeWindowHint | Qt::WindowTitleHint;
    if (tpl->style & WS_SYSMENU) flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
    if (tpl->style & WS_MINIMIZEBOX) flags |= Qt::WindowMinimizeButtonHint;
    if (tpl->style & WS_MAXIMIZEBOX) flags |= Qt::WindowMaximizeButtonHint;
    widget->setWindowFlags(flags);
    widget->setSizeGripEnabled(false);
    widget->id = 0;
    Backend::attach(this, widget, widget, parent);

    QWidget* previous_focusable = nullptr;
    for (const ControlTemplate& c : tpl->controls) {
        WidgetHost* host = nullptr;
        QWidget* control = create_control_widget(c, widget, &host);
        const Rect r = control_rect(*tpl, c);
        control->setGeometry(r.left, r.top, r.Width(), r.Height());
        control->setVisible((c.style & WS_VISIBLE) != 0);
        // default_id is what Enter sends in handle_key(). A default button changes it only while
        // it is IDOK, so once another id is stored, later ones leave it.
        if (c.kind == DefPushButton && widget->default_id == IDOK) widget->default_id = c.id;
        if (control->focusPolicy() != Qt::NoFocus) {
            // Links the focusable controls in template order, so Tab follows the template and
            // passes over labels and icons.
            if (previous_focusable) QWidget::setTabOrder(previous_focusable, control);
            previous_focusable = control;
        }
        control->installEventFilter(widget);
        // An editable combo's keys go to its inner line edit, which needs the filter as well.
        for (QWidget* child : control->findChildren<QWidget*>()) child->installEventFilter(widget);

        // Each control starts with a plain Wnd owned by its record, so it has a window object even
        // if the program attaches none of its own. Moving the record into the list moves the
        // pointer, not the Wnd.
        ControlRecord record{c.id, c.kind, control, host, std::make_unique<Wnd>()};
        Backend::attach(record.default_wnd.get(), control, host, this);
        // Clicks reach the dialog's message map as WM_COMMAND with the control's id.
        if (auto* button = qobject_cast<QAbstractButton*>(control)) {
            const bool auto_toggle = !(
                c.kind == CheckBox && ((c.style & BS_TYPEMASK) == BS_CHECKBOX || (c.style & BS_TYPEMASK) == BS_3STATE));
            // host->wnd is read when the click comes, so lParam names the window object attached
            // at that time. With the widget as context, the connection ends when the widget is
            // deleted.
            QObject::connect(button, &QAbstractButton::clicked, widget, [this, host, button, auto_toggle] {
                // Qt has toggled the box before it emits clicked. The mark of a BS_CHECKBOX is the
                // program's to set, so the toggle is undone before the command goes out.
                // setChecked() does not emit clicked, so this is not entered again.
                if (!auto_toggle && button->isCheckable()) button->setChecked(!button->isChecked());
                SendMessage(WM_COMMAND, MAKEWPARAM(static_cast<unsigned>(host->id), BN_CLICKED),
                    reinterpret_cast<LPARAM>(host->wnd));
            });
        } else if (auto* combo = qobject_cast<QComboBox*>(control)) {
            QObject::connect(combo, &QComboBox::activated, widget, [this, host] {
                SendMessage(WM_COMMAND, MAKEWPARAM(static_cast<unsigned>(host->id), CBN_SELCHANGE),
                    reinterpret_cast<LPARAM>(host->wnd));
            });
            QObject::connect(combo, &QComboBox::editTextChanged, widget, [this, host] {
                SendMessage(WM_COMMAND, MAKEWPARAM(static_cast<unsigned>(host->id), CBN_EDITCHANGE),
                    reinterpret_cast<LPARAM>(host->wnd));
            });
        }
        m_state->controls.push_back(std::move(record));
    }

    if (tpl->style & WS_SYSMENU) {
        m_pSysMenu = std::make_unique<Menu>();
        GetSystemMenu(TRUE);  // the standard items
    }
    return true;
}

void Dialog::DestroyBuiltWindow()
{
    // Without a window there is nothing to do, so DoModal(), DestroyWindow() and the destructor
    // can each call this.
    if (!m_state) return;
    for (auto& control : m_state->controls) {
        // A window object that belongs to the program can outlive the widget, so it is let go
        // before the widgets are deleted.
        if (control.host->wnd) Backend::detach(control.host->wnd);
    }
    // Kept in a local because m_state, which holds the pointer, is gone before the delete.
    // Deleting the widget also deletes the controls, which are its children.
    DialogWidget* widget = m_state->widget;
    // From here on, key, close and menu events that reach the widget no longer call into this
    // dialog.
    widget->dialog = nullptr;
    Backend::detach(this);
    m_pSysMenu.reset();
    m_state.reset();  // the default window objects of the controls
    delete widget;
}

namespace {
void focus_first_tab_stop(DialogState& state)
{
    for (auto& control : state.controls) {
        QWidget* w = control.widget;
        // Tests isHidden() and not isVisible() because Create() may call this on a dialog not yet
        // shown, when no child counts as visible.
        if (w->focusPolicy() == Qt::StrongFocus && w->isEnabled() && !w->isHidden()) {
            w->setFocus(Qt::TabFocusReason);
            return;
        }
    }
}
}  // namespace

INT_PTR Dialog::DoModal()
{
    if (!BuildWindow(m_pParentWndForCreate)) return -1;
    // Reset before OnInitDialog(), which may call EndDialog(): the window is then never shown and
    // that result is returned.
    m_bEnded = false;
    // So -1 stands both for a window that could not be built and for a loop that stopped without
    // EndDialog().
    m_nModalResult = -1;
    const BOOL default_focus = OnInitDialog();
    if (!m_bEnded && m_state) {
        DialogWidget* widget = m_state->widget;
        // A modal application window would be marked modal to the window manager, which then treats
        // it as a dialog; it has no other window to block anyway.
        if (!m_state->app_window) widget->setWindowModality(Qt::ApplicationModal);
        // Comes after the modality is set, since Qt does not apply a change of modality to a
        // window already visible.
        widget->show();
        if (default_focus) focus_first_tab_stop(*m_state);
        QEventLoop loop;
        m_state->loop = &loop;
        // An EndDialog() during show() or the focus change found no loop to stop, so the flag is
        // tested before waiting.
        if (!m_bEnded) loop.exec(QEventLoop::DialogExec);
        if (m_state) m_state->loop = nullptr;
    }
    const int result = m_nModalResult;
    DestroyBuiltWindow();
    return result;
}

BOOL Dialog::Create(Wnd* parent)
{
    if (!BuildWindow(parent ? parent : m_pParentWndForCreate)) return FALSE;
    m_bEnded = false;
    const BOOL default_focus = OnInitDialog();
    // OnInitDialog() may have destroyed the window.
    if (!m_state) return FALSE;
    const DialogTemplate* tpl = FindDialogTemplate(static_cast<int>(m_nIDTemplate));
    if (tpl && (tpl->style & WS_VISIBLE) && !m_bEnded) m_state->widget->show();
    if (default_focus) focus_first_tab_stop(*m_state);
    return TRUE;
}

BOOL Dialog::DestroyWindow()
{
    if (!m_state) return FALSE;
    DestroyBuiltWindow();
    return TRUE;
}

void Dialog::EndDialog(int result)
{
    // Records the result, hides the window and stops the loop, but destroys nothing: DoModal()
    // does that once exec() has returned, so a handler can still use its controls after this call.
    // A dialog from Create() stays built until DestroyWindow() or the destructor.
    m_nModalResult = result;
    m_bEnded = true;
    if (m_state) m_state->widget->hide();
    if (m_state && m_state->loop) m_state->loop->exit(0);
}

// Still false during OnInitDialog(), since DoModal() sets the loop only after it.
bool Dialog::IsModalRunning() const { return m_state && m_state->loop; }
