#include "BenchSettings.h"

#include "IniFile.h"

namespace autocal {

namespace {

const QString kDateFormat = QStringLiteral("yyyy-MM-dd");

BenchInstrumentSettings readOne(const IniFile &ini, const QString &prefix, const QString &defaultProfile)
{
    BenchInstrumentSettings s;
    s.address = ini.readString(kBenchSection, prefix + QStringLiteral("Address")).trimmed();
    s.profile = ini.readString(kBenchSection, prefix + QStringLiteral("Profile")).trimmed();
    if (s.profile.isEmpty())
        s.profile = defaultProfile;
    s.due = QDate::fromString(ini.readString(kBenchSection, prefix + QStringLiteral("Due")).trimmed(), kDateFormat);
    return s;
}

// A value never makes a line of its own.
QString oneLine(QString text)
{
    text.replace(QLatin1Char('\r'), QLatin1Char(' '));
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return text.trimmed();
}

void writeOne(IniFile &ini, const QString &prefix, const BenchInstrumentSettings &s)
{
    ini.writeString(kBenchSection, prefix + QStringLiteral("Address"), oneLine(s.address));
    ini.writeString(kBenchSection, prefix + QStringLiteral("Profile"), oneLine(s.profile));
    ini.writeString(kBenchSection, prefix + QStringLiteral("Due"), s.due.isValid() ? s.due.toString(kDateFormat) : QString());
}

} // namespace

BenchSettings readBenchSettings(const QString &iniPath)
{
    IniFile ini;
    (void)ini.load(iniPath); // missing or unreadable: the defaults
    return {readOne(ini, QStringLiteral("Calibrator"), kDefaultCalibratorProfile),
            readOne(ini, QStringLiteral("Meter"), kDefaultMeterProfile)};
}

safefile::Status writeBenchSettings(const QString &iniPath, const BenchSettings &settings)
{
    IniFile ini;
    (void)ini.load(iniPath); // a new file when there is none
    writeOne(ini, QStringLiteral("Calibrator"), settings.calibrator);
    writeOne(ini, QStringLiteral("Meter"), settings.meter);
    return ini.save(iniPath);
}

} // namespace autocal
