#include "boot/forms/boot_hot_key_edit.h"

#include <QKeyEvent>

namespace {

struct KeyPair {
    int qt;
    uint16_t code;
};

// Keys whose virtual-key codes do not follow from a range.  The punctuation
// keys carry the codes of the keyboard's own keys for them, as the menu
// program's key names expect.
constexpr KeyPair kKeys[] = {
    {Qt::Key_Escape, 0x1B},   {Qt::Key_Backspace, 0x08}, {Qt::Key_Tab, 0x09},      {Qt::Key_Return, 0x0D},
    {Qt::Key_Enter, 0x0D},    {Qt::Key_Space, 0x20},     {Qt::Key_PageUp, 0x21},   {Qt::Key_PageDown, 0x22},
    {Qt::Key_End, 0x23},      {Qt::Key_Home, 0x24},      {Qt::Key_Left, 0x25},     {Qt::Key_Up, 0x26},
    {Qt::Key_Right, 0x27},    {Qt::Key_Down, 0x28},      {Qt::Key_Insert, 0x2D},   {Qt::Key_Delete, 0x2E},
    {Qt::Key_Semicolon, 0xBA}, {Qt::Key_Equal, 0xBB},    {Qt::Key_Comma, 0xBC},    {Qt::Key_Minus, 0xBD},
    {Qt::Key_Period, 0xBE},   {Qt::Key_Slash, 0xBF},     {Qt::Key_QuoteLeft, 0xC0}, {Qt::Key_BracketLeft, 0xDB},
    {Qt::Key_Backslash, 0xDC}, {Qt::Key_BracketRight, 0xDD}, {Qt::Key_Apostrophe, 0xDE},
};

// Modifier bits of a stored hot key (the high byte) that the control shows.
constexpr uint16_t kHotKeyShift = 0x2000;
constexpr uint16_t kHotKeyAlt = 0x8000;

bool IsModifierKey(int key)
{
    return key == Qt::Key_Shift || key == Qt::Key_Control || key == Qt::Key_Alt || key == Qt::Key_Meta ||
           key == Qt::Key_AltGr || key == Qt::Key_Super_L || key == Qt::Key_Super_R || key == Qt::Key_CapsLock ||
           key == Qt::Key_NumLock || key == Qt::Key_unknown;
}

}  // namespace

uint16_t QtKeyToVirtualKey(int qtKey)
{
    if (qtKey >= Qt::Key_A && qtKey <= Qt::Key_Z)
        return static_cast<uint16_t>(0x41 + (qtKey - Qt::Key_A));
    if (qtKey >= Qt::Key_0 && qtKey <= Qt::Key_9)
        return static_cast<uint16_t>(0x30 + (qtKey - Qt::Key_0));
    if (qtKey >= Qt::Key_F1 && qtKey <= Qt::Key_F12)
        return static_cast<uint16_t>(0x70 + (qtKey - Qt::Key_F1));
    for (const KeyPair& pair : kKeys)
        if (pair.qt == qtKey)
            return pair.code;
    return 0;
}

int VirtualKeyToQtKey(uint16_t virtualKey)
{
    const uint8_t code = static_cast<uint8_t>(virtualKey);
    if (code >= 0x41 && code <= 0x5A)
        return Qt::Key_A + (code - 0x41);
    if (code >= 0x30 && code <= 0x39)
        return Qt::Key_0 + (code - 0x30);
    if (code >= 0x70 && code <= 0x7B)
        return Qt::Key_F1 + (code - 0x70);
    for (const KeyPair& pair : kKeys)
        if (pair.code == code)
            return pair.qt;
    return 0;
}

BootHotKeyEdit::BootHotKeyEdit(QWidget* parent) : QKeySequenceEdit(parent) {}

uint16_t BootHotKeyEdit::HotKey() const
{
    const uint16_t code = QtKeyToVirtualKey(key_);
    return code ? uint16_t(code | modifiers_) : 0;
}

void BootHotKeyEdit::SetHotKey(uint16_t virtualKey)
{
    key_ = VirtualKeyToQtKey(virtualKey);
    // The menu names Shift and Alt function keys ("sf1", "af1"): an item
    // read with one must not lose its modifier just by being edited.
    modifiers_ = key_ ? uint16_t(virtualKey & 0xFF00) : 0;
    int shown = key_;
    if (modifiers_ & kHotKeyShift)
        shown |= Qt::ShiftModifier;
    if (modifiers_ & kHotKeyAlt)
        shown |= Qt::AltModifier;
    setKeySequence(key_ ? QKeySequence(shown) : QKeySequence());
}

bool BootHotKeyEdit::event(QEvent* event)
{
    // Tab and the shortcut keys are keys like any other here: they must reach
    // keyPressEvent instead of moving the focus or firing a shortcut.
    if (event->type() == QEvent::ShortcutOverride) {
        event->accept();
        return true;
    }
    if (event->type() == QEvent::KeyPress) {
        keyPressEvent(static_cast<QKeyEvent*>(event));
        return true;
    }
    return QKeySequenceEdit::event(event);
}

// One key replaces the last; a modifier alone changes nothing and a key held
// with modifiers counts as the key alone, as the menu names no combinations.
void BootHotKeyEdit::keyPressEvent(QKeyEvent* event)
{
    const int key = event->key();
    event->accept();
    if (IsModifierKey(key))
        return;
    key_ = key;
    modifiers_ = 0;
    setKeySequence(QKeySequence(key));
    emit editingFinished();
}

void BootHotKeyEdit::keyReleaseEvent(QKeyEvent* event) { event->accept(); }
