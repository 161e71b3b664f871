// The hot-key control of the boot item wizard: one key without modifiers,
// stored in a multi-boot project as its virtual-key code.  A stored hot key
// with Shift or Alt (from a project file) is shown and kept with them until
// another key is pressed.
#pragma once

#include <QKeySequenceEdit>
#include <cstdint>

// The virtual-key code of a Qt key; 0 for a key that has none.
uint16_t QtKeyToVirtualKey(int qtKey);
// The Qt key of a virtual-key code (modifier bits ignored); 0 when none.
int VirtualKeyToQtKey(uint16_t virtualKey);

class BootHotKeyEdit : public QKeySequenceEdit {
    Q_OBJECT

public:
    explicit BootHotKeyEdit(QWidget* parent = nullptr);

    // The key as a virtual-key code; 0 when none was chosen or the key has no
    // code.
    uint16_t HotKey() const;
    void SetHotKey(uint16_t virtualKey);

protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;

private:
    int key_ = 0;            // the Qt key shown
    uint16_t modifiers_ = 0;  // the stored hot key's modifier bits, kept as they came
};
