#include "RecordSettings.h"

#include "CalibrationRecord.h"
#include "IniFile.h"

namespace calrecord {

namespace {

const QString kTechnician = QStringLiteral("Technician");
const QString kEquipment = QStringLiteral("ReferenceEquipment");
const QString kFolder = QStringLiteral("Folder");
const QString kTolerance = QStringLiteral("TolerancePercentOfSpan");
const QString kSettlingSeconds = QStringLiteral("SettlingSeconds");
const QString kSettlingCounts = QStringLiteral("SettlingThresholdCounts");

// A number within [min, max], written with a point or the comma a hand-edited file may have.
double number(const IniFile &ini, const QString &key, double fallback, double min, double max)
{
    const std::optional<double> v = parseNumber(ini.readString(kIniSection, key));
    return v && *v >= min && *v <= max ? *v : fallback;
}

QString oneLine(const QString &text)
{
    QString t = text;
    t.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
    t.replace(QLatin1Char('\r'), QLatin1Char(' '));
    t.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return t.trimmed();
}

// The lines of an address written on one INI line: "\n" between them, "\\" for a backslash.
QString addressLines(const QString &value)
{
    QStringList lines;
    QString current;
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value[i];
        if (c == QLatin1Char('\\') && i + 1 < value.size() && (value[i + 1] == QLatin1Char('n') || value[i + 1] == QLatin1Char('\\'))) {
            if (value[++i] == QLatin1Char('n')) {
                lines.append(current);
                current.clear();
            } else {
                current += QLatin1Char('\\');
            }
            continue;
        }
        current += c;
    }
    lines.append(current);
    QStringList kept;
    for (const QString &l : lines)
        if (!l.trimmed().isEmpty())
            kept.append(l.trimmed());
    return kept.join(QLatin1Char('\n'));
}

} // namespace

Laboratory readLaboratory(const QString &iniPath)
{
    IniFile ini;
    (void)ini.load(iniPath); // missing or unreadable: no laboratory
    return {ini.readString(kLaboratorySection, QStringLiteral("Name")).trimmed(),
            addressLines(ini.readString(kLaboratorySection, QStringLiteral("Address")))};
}

RecordSettings readRecordSettings(const QString &iniPath)
{
    IniFile ini;
    (void)ini.load(iniPath); // missing or unreadable: the defaults
    const RecordSettings d;
    RecordSettings s;
    s.technician = ini.readString(kIniSection, kTechnician);
    s.equipment = ini.readString(kIniSection, kEquipment);
    s.folder = ini.readString(kIniSection, kFolder);
    s.tolerancePercent = number(ini, kTolerance, d.tolerancePercent, 1e-6, 100.0);
    s.settlingSeconds = number(ini, kSettlingSeconds, d.settlingSeconds, 0.5, 60.0);
    s.settlingCounts = number(ini, kSettlingCounts, d.settlingCounts, 1.0, 8388607.0);
    return s;
}

safefile::Status writeRecordSettings(const QString &iniPath, const RecordSettings &s)
{
    IniFile ini;
    (void)ini.load(iniPath);
    ini.writeString(kIniSection, kTechnician, oneLine(s.technician));
    ini.writeString(kIniSection, kEquipment, oneLine(s.equipment));
    ini.writeString(kIniSection, kFolder, oneLine(s.folder));
    ini.writeString(kIniSection, kTolerance, QString::number(s.tolerancePercent));
    ini.writeString(kIniSection, kSettlingSeconds, QString::number(s.settlingSeconds));
    ini.writeString(kIniSection, kSettlingCounts, QString::number(s.settlingCounts));
    return ini.save(iniPath);
}

} // namespace calrecord
