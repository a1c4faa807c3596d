#include "BenchProbe.h"

#include "BenchAddress.h"
#include "BenchProfile.h"
#include "Calibrator.h"
#include "InstrumentProfile.h"
#include "Meter.h"

#include <QTimer>

namespace autocal {

BenchProbe::BenchProbe(QObject *parent) : QObject(parent) {}

BenchProbe::~BenchProbe() = default; // the instruments are children: the calibrator goes to standby as it goes

void BenchProbe::start(const BenchSettings &settings, language::Language language)
{
    ++m_generation;
    for (QPointer<bench::BenchInstrument> &i : m_instrument) {
        if (i) {
            i->disconnectFrom();
            i->deleteLater();
        }
        i = nullptr;
    }
    m_texts = AutoCalTexts::forLanguage(language);
    m_calibrator = {true, std::nullopt, QString()};
    m_meter = {true, std::nullopt, QString()};
    emit changed();
    startOne(Which::Calibrator, settings.calibrator);
    startOne(Which::Meter, settings.meter);
}

void BenchProbe::startOne(Which which, const BenchInstrumentSettings &s)
{
    // Whatever is found wrong before a byte goes out is told from the event loop too, as the
    // instrument's own answers are.
    const auto endSoon = [this, which, generation = m_generation](const QString &error) {
        QTimer::singleShot(0, this, [this, which, generation, error] {
            if (generation == m_generation)
                end(which, error);
        });
    };
    if (s.address.trimmed().isEmpty()) {
        endSoon(m_texts.noAddress);
        return;
    }
    QString error;
    const std::optional<bench::BenchAddress> address = bench::BenchAddress::parse(s.address.trimmed(), &error);
    if (!address) {
        endSoon(m_texts.badAddress.arg(error));
        return;
    }
    const auto kind = which == Which::Calibrator ? bench::InstrumentProfile::Kind::Calibrator
                                                 : bench::InstrumentProfile::Kind::Meter;
    const std::optional<bench::InstrumentProfile> profile = autocal::locateProfile(s.profile.trimmed(), kind, &error);
    if (!profile) {
        endSoon(m_texts.badProfile.arg(error));
        return;
    }
    bench::BenchInstrument *instrument = which == Which::Calibrator
                                             ? static_cast<bench::BenchInstrument *>(new bench::Calibrator(*profile, this))
                                             : new bench::Meter(*profile, this);
    m_instrument[which == Which::Calibrator ? 0 : 1] = instrument;
    auto *calibrator = qobject_cast<bench::Calibrator *>(instrument);
    if (calibrator)
        emit calibratorCreated(calibrator);
    const quint64 generation = m_generation;
    // An instrument that answers but has an error waiting would stop a run at its first step.
    const auto checkErrors = [this, which, instrument, generation] {
        instrument->checkErrors([this, which, generation](const bench::BenchResult &e) {
            if (generation == m_generation)
                end(which, e.ok ? QString() : m_texts.failed.arg(e.error));
        });
    };
    instrument->connectTo(*address, [this, which, instrument, calibrator, generation, checkErrors](const bench::BenchResult &r) {
        if (generation != m_generation)
            return;
        if (!r.ok) {
            // A link that is open gets the standby command all the same as it closes (end()).
            end(which, m_texts.failed.arg(r.error));
            return;
        }
        outcome(which).identity = instrument->identity();
        emit changed();
        if (!calibrator) {
            checkErrors();
            return;
        }
        // The calibrator's output off and confirmed before anything else: one a killed program
        // left on goes off now, and one whose standby cannot be confirmed (its output commands
        // refused, no output state) would stop a run at its first standby.
        calibrator->standby([this, which, generation, checkErrors](const bench::BenchResult &s) {
            if (generation != m_generation)
                return;
            if (!s.ok)
                end(which, m_texts.failed.arg(s.error));
            else
                checkErrors();
        });
    });
}

void BenchProbe::end(Which which, const QString &error)
{
    Outcome &o = outcome(which);
    o.running = false;
    o.error = error;
    if (QPointer<bench::BenchInstrument> &i = m_instrument[which == Which::Calibrator ? 0 : 1]) {
        i->disconnectFrom();
        i->deleteLater();
        i = nullptr;
    }
    emit changed();
    if (!running())
        emit finished();
}

} // namespace autocal
