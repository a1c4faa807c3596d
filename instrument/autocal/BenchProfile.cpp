#include "BenchProfile.h"

namespace autocal {

std::optional<BenchProfile> readAccuracy(const bench::InstrumentProfile &profile, QString *error)
{
    BenchProfile p{profile, std::nullopt, std::nullopt};
    const metrology::Direction direction = profile.kind() == bench::InstrumentProfile::Kind::Calibrator
                                               ? metrology::Direction::Source
                                               : metrology::Direction::Measure;
    for (const metrology::Quantity quantity : {metrology::Quantity::Voltage, metrology::Quantity::Current}) {
        const QString key = metrology::accuracyProfileKey(quantity);
        const std::optional<bench::InstrumentProfile::ProfileLine> line = profile.accuracyLine(key);
        if (!line)
            continue;
        QString why;
        auto accuracy = metrology::ReferenceAccuracy::parse(line->text, quantity, direction, &why);
        if (!accuracy) {
            if (error) {
                const QString where = profile.origin().isEmpty() ? QStringLiteral("profile") : profile.origin();
                *error = QStringLiteral("%1, line %2: %3: %4").arg(where, QString::number(line->line), key, why);
            }
            return std::nullopt;
        }
        (quantity == metrology::Quantity::Voltage ? p.voltage : p.current) = std::move(accuracy);
    }
    return p;
}

std::optional<BenchProfile> locateBenchProfile(const QString &nameOrPath, bench::InstrumentProfile::Kind kind, QString *error)
{
    const std::optional<bench::InstrumentProfile> profile = bench::InstrumentProfile::locate(nameOrPath, kind, error);
    if (!profile)
        return std::nullopt;
    return readAccuracy(*profile, error);
}

std::optional<BenchProfile> loadBenchProfile(const QString &path, QString *error)
{
    const std::optional<bench::InstrumentProfile> profile = bench::InstrumentProfile::load(path, error);
    if (!profile)
        return std::nullopt;
    return readAccuracy(*profile, error);
}

std::optional<bench::InstrumentProfile> locateProfile(const QString &nameOrPath, bench::InstrumentProfile::Kind kind,
                                                      QString *error)
{
    std::optional<BenchProfile> p = locateBenchProfile(nameOrPath, kind, error);
    if (!p)
        return std::nullopt;
    return std::move(p->instrument);
}

} // namespace autocal
