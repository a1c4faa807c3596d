#pragma once

// What a serial number or a technician's name may hold, checked the same way by every program
// that takes one (the window's prompt, vq3580-cli write-settings, calibrate and history): a row
// is found by its serial and read by people, so nothing in it may hide or reorder what is shown.
//
// Refused: control characters (a scanner's tab or line end inside the text, escape sequences),
// Unicode format characters, among them the bidirectional controls U+202A..U+202E,
// U+2066..U+2069, U+200E, U+200F and U+061C (U+202E shows "SN-123" as something else), and
// unpaired surrogates. Blanks around the text (a scanner's line end) are dropped before the check.

#include <QString>

#include <optional>

namespace history {

enum class NameFault {
    Empty,
    TooLong,
    Control,        // a control or format character (bidirectional controls among them)
};

struct NameProblem {
    NameFault fault;
    char32_t character = 0;     // Control: the first one found
    int limit = 0;              // TooLong: the most characters allowed
    // In English, for the command line, what naming the text ("a serial number"): "needs a
    // serial number", "a serial number holds no control characters and none that change the
    // direction of the text (U+202E found)".
    QString text(const QString &what) const;
};

inline constexpr int kMaxSerialLength = 64;
inline constexpr int kMaxTechnicianLength = 100;

// The problem with a typed or scanned serial number, none when it can name a unit.
std::optional<NameProblem> serialProblem(const QString &serial);
// The same for a technician's name; an empty name is allowed (none given).
std::optional<NameProblem> technicianProblem(const QString &name);

// The text with every control or format character written as <U+XXXX>: safe to print.
QString visibleText(const QString &text);

} // namespace history
