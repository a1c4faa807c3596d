#pragma once

// Control of the reference equipment and of the ambient conditions of a calibration, in plain
// words in both languages, for the run to act on and the certificate to state.
//
// Reference equipment (ISO/IEC 17025:2017 6.4: equipment identified, calibrated and within its
// calibration interval before it is used). The laboratory's register gives, per instrument, its
// expected identity (maker, model, serial number), the number of its calibration certificate and
// its calibration due date. Checked against the identity the instrument gives (its *IDN? answer)
// and today:
// - an identity other than the register's is refused; so is an instrument without a due date,
//   and one past its due date;
// - within 30 days of the due date (the due day included) it is used with a warning;
// - an instrument past its due date may be used only with a reason typed by the technician; the
//   reason goes on the certificate as a deviation from the method (17025 7.8.2.1 n);
// - without an expected identity in the register (no serial number given) the run goes on with a
//   warning, and the certificate says "identity not checked against the register".
// Names are compared without regard to case or to blanks around them and between words; a
// register's maker and model, where given, must match as well as its serial number.
//
// Ambient conditions (17025 7.8.4.1 b: the conditions that influence the results): temperature
// and relative humidity typed at the start and at the end of a calibration ("23.1C,45%"), held to
// limits (by default 18 ... 28 °C, relative humidity below 70 %); a reading outside them, or none,
// is refused or flagged on the certificate, as the laboratory configures.

#include "Language.h"

#include <QDate>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace metrology {

// --- reference equipment --------------------------------------------------------------------

enum class ReferenceRole { Calibrator, Meter };
// "calibrator", "meter" (for files for programs)
QString referenceRoleKey(ReferenceRole role);

struct InstrumentIdentity {
    QString maker, model, serial;

    bool operator==(const InstrumentIdentity &) const = default;
};
// "VQ-SIM Simulated Meter SM-6500, serial 123456": as much of it as there is.
QString identityText(const InstrumentIdentity &identity, language::Language language);

struct RegisterEntry {
    InstrumentIdentity expected; // no serial number: the register holds no identity for it
    QString certificate;         // the number of its calibration certificate
    QDate due;                   // its calibration due date; invalid when none is given
};

inline constexpr int kDueWarningDays = 30;

enum class ReferenceFinding {
    IdentityConfirmed,
    IdentityMismatch,   // refused
    IdentityNotChecked, // warning
    CalibrationValid,
    DueSoon,            // warning
    NoDueDate,          // refused
    Expired,            // refused
    ExpiredByDeviation, // warning: used past its due date, with the typed reason
};
// "identity-confirmed", ...
QString referenceFindingKey(ReferenceFinding finding);

struct ReferenceCheck {
    ReferenceRole role = ReferenceRole::Calibrator;
    InstrumentIdentity seen;
    RegisterEntry entry;
    QDate today;
    QList<ReferenceFinding> findings;
    QString reason;              // the typed reason for using it past its due date
    int daysToDue = 0;           // negative once expired; 0 without a due date

    // Nothing refused: the instrument may be used.
    bool usable() const;
    // Something the technician and the certificate should hear of.
    bool warned() const;
    // One line per finding, in plain words.
    QStringList texts(language::Language language) const;
    // The deviation the certificate states (17025 7.8.2.1 n); "" when there is none.
    QString deviationText(language::Language language) const;
    QJsonObject toJson() const;
};

// Checks one instrument. reason is what the technician typed to use an instrument past its due
// date (blank: not used).
ReferenceCheck checkReference(ReferenceRole role, const RegisterEntry &entry, const InstrumentIdentity &seen,
                              const QDate &today, const QString &reason = QString());

// --- ambient conditions ---------------------------------------------------------------------

struct EnvironmentReading {
    double celsius = 0.0;
    double humidityPercent = 0.0;

    bool operator==(const EnvironmentReading &) const = default;
};
// "23.1 °C, 45 %RH"
QString environmentText(const EnvironmentReading &reading);

// Reads what a technician types: a temperature in °C and a relative humidity in %, e.g.
// "23.1C,45%", "23,1 °C; 45 %RH", "23.1C 45%". The units are needed (they tell the two apart);
// a decimal comma is taken. A figure no room has (below -40 °C or above 80 °C, a humidity
// beyond 0 ... 100 %) is refused. nullopt with *error saying what is wrong.
std::optional<EnvironmentReading> parseEnvironment(const QString &typed, QString *error = nullptr);

struct EnvironmentLimits {
    double minimumCelsius = 18.0;
    double maximumCelsius = 28.0;
    double humidityBelowPercent = 70.0; // the humidity must stay below this
    bool refuse = true;                 // false: a reading outside is flagged on the certificate
};
// "18 ... 28 °C, below 70 %RH" and its Hungarian.
QString limitsText(const EnvironmentLimits &limits, language::Language language);

enum class EnvironmentMoment { Start, End };

struct EnvironmentCheck {
    EnvironmentMoment moment = EnvironmentMoment::Start;
    std::optional<EnvironmentReading> reading; // none: not recorded
    EnvironmentLimits limits;
    bool temperatureOutside = false;
    bool humidityOutside = false;

    bool missing() const { return !reading.has_value(); }
    bool withinLimits() const { return reading && !temperatureOutside && !humidityOutside; }
    bool refused() const { return !withinLimits() && limits.refuse; }
    bool flagged() const { return !withinLimits() && !limits.refuse; }
    // "Ambient at the start: 23.1 °C, 45 %RH (limits 18 ... 28 °C, below 70 %RH)." or what is
    // wrong, and whether it is refused or flagged.
    QString text(language::Language language) const;
    QJsonObject toJson() const;
};

EnvironmentCheck checkEnvironment(EnvironmentMoment moment, const std::optional<EnvironmentReading> &reading,
                                  const EnvironmentLimits &limits = EnvironmentLimits());

} // namespace metrology
