#include "CertificateTexts.h"

#include "TimeStamps.h"

#include <QLocale>

namespace certificate {

CertificateTexts CertificateTexts::english()
{
    CertificateTexts t;
    t.title = QStringLiteral("Calibration certificate");
    t.pageHeader = QStringLiteral("Certificate No. %1 \u2013 page %2 of %3");
    t.draftMark = QStringLiteral("DRAFT: not approved");
    t.footer = QStringLiteral("%1 \u2013 certificate No. %2");

    t.number = QStringLiteral("Certificate No. %1");
    t.laboratory = QStringLiteral("Laboratory");
    t.customer = QStringLiteral("Customer");
    t.item = QStringLiteral("Item calibrated");
    t.variant = QStringLiteral("Variant");
    t.serial = QStringLiteral("Serial number");
    t.firmware = QStringLiteral("Firmware");
    t.boardId = QStringLiteral("Board identity");
    t.place = QStringLiteral("Place of calibration");
    t.received = QStringLiteral("Date of receipt");
    t.calibrated = QStringLiteral("Date of calibration");
    t.issued = QStringLiteral("Date of issue");
    t.onApproval = QStringLiteral("on approval");
    t.procedure = QStringLiteral("Procedure");
    t.procedureRevision = QStringLiteral("%1, revision %2");
    t.program = QStringLiteral("Program");
    t.service = QStringLiteral("Service");
    t.calibrationOnly = QStringLiteral("Calibration only");
    t.adjustAndCalibrate = QStringLiteral("Adjust and calibrate");
    t.adjusted = QStringLiteral("the unit was adjusted");
    t.notAdjusted = QStringLiteral("the unit was not adjusted");
    t.performedBy = QStringLiteral("Performed by");
    t.approvedBy = QStringLiteral("Approved by");
    t.notApproved = QStringLiteral("not approved");
    t.notGiven = QStringLiteral("not given");

    t.decisionRule = QStringLiteral("Decision rule");
    t.summary = QStringLiteral("Summary of results");
    t.traceability = QStringLiteral("Metrological traceability");
    t.conditions = QStringLiteral("Environmental conditions");
    t.method = QStringLiteral("Method, uncertainty and decision rule");
    t.deviations = QStringLiteral("Deviations, additions and exclusions");
    t.asFound = QStringLiteral("Results as found");
    t.asLeft = QStringLiteral("Results as left");
    t.notAdjustedResults = QStringLiteral("Results (as found, which are also as left: the unit was not adjusted)");
    t.adjustment = QStringLiteral("Adjustment: calibration values stored in the unit");
    t.authorization = QStringLiteral("Performed and approved");

    t.summaryPhase = QStringLiteral("%1: %2 points measured.");
    t.summaryAllPass = QStringLiteral("All of them lie within the tolerance.");
    t.summaryConditional = QStringLiteral("%1 of them pass only conditionally (pass*).");
    t.summaryOutOfTolerance = QStringLiteral("%1 of them lie out of tolerance.");
    t.summaryNothing = QStringLiteral("%1: no point measured.");
    t.asFoundNotify = QStringLiteral("As found out of tolerance: the customer is to be notified");
    t.asLeftNotAdjusted = QStringLiteral("As left: the unit was not adjusted; its results as found are its results as left.");

    t.traceabilityStatement = QStringLiteral(
        "The results are traceable to the International System of Units (SI) through the reference instruments below, "
        "each calibrated by a calibration certificate of its own, valid when it was used unless a deviation says "
        "otherwise.");
    t.colRole = QStringLiteral("Role");
    t.colInstrument = QStringLiteral("Instrument");
    t.colCertificate = QStringLiteral("Its certificate");
    t.colDue = QStringLiteral("Calibration due");
    t.colRegister = QStringLiteral("Register check");
    t.identityChecked = QStringLiteral("identity checked against the register");
    t.identityNotChecked = QStringLiteral("identity not checked against the register");
    t.dueIn = QStringLiteral("due in %1 days");
    t.dueToday = QStringLiteral("due today");
    t.usedPastDue = QStringLiteral("used past its due date (see the deviations)");
    t.calibrator = QStringLiteral("Calibrator");
    t.meter = QStringLiteral("Meter");

    t.colMoment = QStringLiteral("Ambient");
    t.colTemperature = QStringLiteral("Temperature");
    t.colHumidity = QStringLiteral("Relative humidity");
    t.start = QStringLiteral("At the start");
    t.end = QStringLiteral("At the end");
    t.notRecorded = QStringLiteral("not recorded");
    t.limits = QStringLiteral("Limits: %1.");
    t.outsideLimits = QStringLiteral("outside the limits");
    t.converterTemperatureNote = QStringLiteral("The converter's own temperature at each reading is given with each result "
                                                "(column \u201cConverter\u201d).");

    t.procedureLine = QStringLiteral("Procedure: %1. Program: %2.");
    t.toleranceClass = QStringLiteral("Tolerance: %1, of the range's calibrated span for an input range, of the output "
                                      "scale's span for an output.");
    t.toleranceCustomer = QStringLiteral("Tolerance: customer-specified tolerance: %1.");
    t.toleranceEndToEnd = QStringLiteral("The end-to-end check is held to the sum of the input's tolerance (carried to the "
                                         "output as a share of the input scale) and the output's.");
    t.uncertaintyStatement = QStringLiteral("The reported expanded uncertainty is the standard uncertainty multiplied by "
                                            "k = 2, which gives a coverage probability of about 95 %. It is evaluated "
                                            "following the GUM (JCGM 100:2008) and stated to two significant digits.");
    t.turStatement = QStringLiteral("TUR: the test uncertainty ratio, the tolerance over U. A ratio below the minimum of "
                                    "%1 is marked \u201c!\u201d.");
    t.unitsStatement = QStringLiteral("Error = reading \u2212 reference. Error, U and tolerance are given in % of the span "
                                      "named above each group of rows, unless a unit is given with them.");
    t.noDeviations = QStringLiteral("None.");
    t.deviationEnvironment = QStringLiteral("Deviation: the ambient conditions %1 lay outside the laboratory's limits (%2).");
    t.deviationOmitted = QStringLiteral("Exclusion: %1 point(s) of the procedure were not measured; the tables give each "
                                        "with its reason.");

    t.tableInputVoltage = QStringLiteral("Voltage input ranges");
    t.tableInputCurrent = QStringLiteral("Current input");
    t.tableConfiguredOutput = QStringLiteral("Configured output");
    t.tableOtherOutput = QStringLiteral("Other output, at its calibration points");
    t.tableEndToEnd = QStringLiteral("End-to-end check (calibrator on the input, meter on the output)");
    t.continued = QStringLiteral("%1 (continued)");
    t.colPoint = QStringLiteral("Point");
    t.colReference = QStringLiteral("Reference (calibrator)");
    t.colNominal = QStringLiteral("Output set to");
    t.colApplied = QStringLiteral("Input (calibrator)");
    t.colExpected = QStringLiteral("Expected output");
    t.colReading = QStringLiteral("Reading (converter)");
    t.colMeter = QStringLiteral("Reading (meter)");
    t.colError = QStringLiteral("Error");
    t.colU = QStringLiteral("U (k = 2)");
    t.colTolerance = QStringLiteral("Tolerance");
    t.colTur = QStringLiteral("TUR");
    t.colVerdict = QStringLiteral("Verdict");
    t.colConverter = QStringLiteral("Converter");
    t.unitsPercent = QStringLiteral("% of span");
    t.groupInput = QStringLiteral("Range %1 (calibrated span %2)");
    t.groupCurrentOutput = QStringLiteral("Current output %1 (span %2)");
    t.groupVoltageOutput = QStringLiteral("Voltage output %1 (span %2)");
    t.groupEndToEnd = QStringLiteral("Input %1 to output %2 (span of the output %3)");
    t.turFlag = QStringLiteral("!");
    t.noUncertainty = QStringLiteral("not evaluated");
    t.omittedHighVoltage = QStringLiteral("not measured: above %1, high voltage not allowed");
    t.omittedBeyondCalibrator = QStringLiteral("not measured: beyond the calibrator's specified ranges (%1)");
    t.omittedBeyondMeter = QStringLiteral("not measured: beyond the meter's specified ranges (%1)");
    t.omittedBeyondOutput = QStringLiteral("not measured: beyond what the output can drive (%1)");
    t.omittedBeyondInput = QStringLiteral("not measured: beyond what the input takes (\u00B1%1)");
    t.omittedNoAnalogOutput = QStringLiteral("not measured: the unit has no analog output");
    t.omittedOtherOutput = QStringLiteral("not measured as found: the unit's stored values for this output cannot be read "
                                          "back");
    t.omittedNoSpan = QStringLiteral("not measured: the scale has no span");

    t.storedAt = QStringLiteral("Stored in the unit: %1.");
    t.colConstant = QStringLiteral("Constant");
    t.colRange = QStringLiteral("Range");
    t.colOffset = QStringLiteral("Offset (Low)");
    t.colFullScale = QStringLiteral("Full scale (High)");
    t.colCalibrationReference = QStringLiteral("Full-scale reference");
    t.colPwmPoint = QStringLiteral("Output point");
    t.colPwm = QStringLiteral("PWM value");

    t.relateOnly = QStringLiteral("The results relate only to the item calibrated.");
    t.notReproduced = QStringLiteral("This certificate shall not be reproduced except in full without the written approval "
                                     "of the laboratory.");
    t.chainHead = QStringLiteral("Calibration history when this document was written (%1): chain head row %2, hash %3");
    t.endOfCertificate = QStringLiteral("End of certificate");
    return t;
}

CertificateTexts CertificateTexts::magyar()
{
    CertificateTexts t;
    t.title = QStringLiteral("Kalibrálási bizonyítvány");
    t.pageHeader = QStringLiteral("Bizonyítvány száma: %1 \u2013 %2. oldal / %3");
    t.draftMark = QStringLiteral("PISZKOZAT: nincs jóváhagyva");
    t.footer = QStringLiteral("%1 \u2013 bizonyítvány száma: %2");

    t.number = QStringLiteral("Bizonyítvány száma: %1");
    t.laboratory = QStringLiteral("Laboratórium");
    t.customer = QStringLiteral("Megrendelő");
    t.item = QStringLiteral("A kalibrált tárgy");
    t.variant = QStringLiteral("Típusváltozat");
    t.serial = QStringLiteral("Gyári szám");
    t.firmware = QStringLiteral("Firmware");
    t.boardId = QStringLiteral("NYÁK azonosító");
    t.place = QStringLiteral("A kalibrálás helye");
    t.received = QStringLiteral("Átvétel dátuma");
    t.calibrated = QStringLiteral("A kalibrálás dátuma");
    t.issued = QStringLiteral("Kiállítás dátuma");
    t.onApproval = QStringLiteral("a jóváhagyáskor");
    t.procedure = QStringLiteral("Eljárás");
    t.procedureRevision = QStringLiteral("%1, %2. változat");
    t.program = QStringLiteral("Program");
    t.service = QStringLiteral("Szolgáltatás");
    t.calibrationOnly = QStringLiteral("Csak kalibrálás");
    t.adjustAndCalibrate = QStringLiteral("Beállítás és kalibrálás");
    t.adjusted = QStringLiteral("a készülék be lett állítva");
    t.notAdjusted = QStringLiteral("a készülék nem lett beállítva");
    t.performedBy = QStringLiteral("Végezte");
    t.approvedBy = QStringLiteral("Jóváhagyta");
    t.notApproved = QStringLiteral("nincs jóváhagyva");
    t.notGiven = QStringLiteral("nincs megadva");

    t.decisionRule = QStringLiteral("Döntési szabály");
    t.summary = QStringLiteral("Az eredmények összefoglalása");
    t.traceability = QStringLiteral("Metrológiai visszavezethetőség");
    t.conditions = QStringLiteral("Környezeti feltételek");
    t.method = QStringLiteral("Módszer, bizonytalanság és döntési szabály");
    t.deviations = QStringLiteral("Eltérések, kiegészítések és kizárások");
    t.asFound = QStringLiteral("Eredmények beérkezéskor");
    t.asLeft = QStringLiteral("Eredmények a kalibrálás után");
    t.notAdjustedResults = QStringLiteral("Eredmények (beérkezéskor, egyben a kalibrálás után: a készülék nem lett beállítva)");
    t.adjustment = QStringLiteral("Beállítás: a készülékben tárolt kalibrálási értékek");
    t.authorization = QStringLiteral("Végezte és jóváhagyta");

    t.summaryPhase = QStringLiteral("%1: %2 mért pont.");
    t.summaryAllPass = QStringLiteral("Mindegyik a tűrésen belül van.");
    t.summaryConditional = QStringLiteral("Közülük %1 csak feltételesen felelt meg (megfelelt*).");
    t.summaryOutOfTolerance = QStringLiteral("Közülük %1 tűrésen kívül van.");
    t.summaryNothing = QStringLiteral("%1: nincs mért pont.");
    t.asFoundNotify = QStringLiteral("Beérkezéskor tűrésen kívül: a megrendelőt értesíteni kell");
    t.asLeftNotAdjusted = QStringLiteral("A kalibrálás után: a készülék nem lett beállítva; a beérkezéskori eredmények egyben "
                                         "a kalibrálás utániak.");

    t.traceabilityStatement = QStringLiteral(
        "Az eredmények az alábbi etalonokon keresztül visszavezethetők a Nemzetközi Mértékegységrendszerre (SI). Minden "
        "etalon saját kalibrálási bizonyítvánnyal rendelkezik, amely a használatkor érvényes volt, hacsak egy eltérés "
        "mást nem mond.");
    t.colRole = QStringLiteral("Szerep");
    t.colInstrument = QStringLiteral("Műszer");
    t.colCertificate = QStringLiteral("Bizonyítványa");
    t.colDue = QStringLiteral("Kalibrálás esedékes");
    t.colRegister = QStringLiteral("Nyilvántartás");
    t.identityChecked = QStringLiteral("azonossága a nyilvántartással összevetve");
    t.identityNotChecked = QStringLiteral("azonossága nincs a nyilvántartással összevetve");
    t.dueIn = QStringLiteral("%1 nap múlva esedékes");
    t.dueToday = QStringLiteral("ma esedékes");
    t.usedPastDue = QStringLiteral("a határidején túl használva (lásd az eltéréseket)");
    t.calibrator = QStringLiteral("Kalibrátor");
    t.meter = QStringLiteral("Mérőműszer");

    t.colMoment = QStringLiteral("Környezet");
    t.colTemperature = QStringLiteral("Hőmérséklet");
    t.colHumidity = QStringLiteral("Relatív páratartalom");
    t.start = QStringLiteral("Kezdéskor");
    t.end = QStringLiteral("Befejezéskor");
    t.notRecorded = QStringLiteral("nincs rögzítve");
    t.limits = QStringLiteral("Határok: %1.");
    t.outsideLimits = QStringLiteral("a határokon kívül");
    t.converterTemperatureNote = QStringLiteral("Az átalakító saját hőmérséklete minden leolvasáskor az eredmények mellett "
                                                "szerepel (\u201eÁtalakító\u201d oszlop).");

    t.procedureLine = QStringLiteral("Eljárás: %1. Program: %2.");
    t.toleranceClass = QStringLiteral("Tűrés: %1; bemeneti méréshatáron a kalibrált tartományra, kimeneten a kimeneti "
                                      "skála tartományára vonatkoztatva.");
    t.toleranceCustomer = QStringLiteral("Tűrés: a megrendelő által előírt tűrés: %1.");
    t.toleranceEndToEnd = QStringLiteral("A teljes átvitel tűrése a bemenet tűrésének (a bemeneti skála arányában a "
                                         "kimenetre átszámítva) és a kimenet tűrésének összege.");
    t.uncertaintyStatement = QStringLiteral("A közölt kiterjesztett mérési bizonytalanság a standard bizonytalanság és a k = 2 "
                                            "kiterjesztési tényező szorzata, amely körülbelül 95 %-os lefedettségi "
                                            "valószínűséget ad. Értékelése a GUM (JCGM 100:2008) szerint történt, két "
                                            "értékes jegyre megadva.");
    t.turStatement = QStringLiteral("TUR: a vizsgálati bizonytalansági arány, a tűrés és U hányadosa. A %1 minimumnál "
                                    "kisebb arányt \u201e!\u201d jelöli.");
    t.unitsStatement = QStringLiteral("Hiba = mért érték \u2212 referencia. A hiba, U és a tűrés a sorok csoportja felett "
                                      "megnevezett tartomány %-ában értendő, hacsak mellettük mértékegység nem áll.");
    t.noDeviations = QStringLiteral("Nincs.");
    t.deviationEnvironment = QStringLiteral("Eltérés: a környezeti feltételek (%1) kívül estek a laboratórium határain (%2).");
    t.deviationOmitted = QStringLiteral("Kizárás: az eljárás %1 pontja nem lett mérve; a táblázatok mindegyiket az okával "
                                        "együtt közlik.");

    t.tableInputVoltage = QStringLiteral("Feszültség méréshatárok");
    t.tableInputCurrent = QStringLiteral("Áram bemenet");
    t.tableConfiguredOutput = QStringLiteral("Beállított kimenet");
    t.tableOtherOutput = QStringLiteral("A másik kimenet, a kalibrálási pontjain");
    t.tableEndToEnd = QStringLiteral("Teljes átvitel (kalibrátor a bemeneten, mérőműszer a kimeneten)");
    t.continued = QStringLiteral("%1 (folytatás)");
    t.colPoint = QStringLiteral("Pont");
    t.colReference = QStringLiteral("Referencia (kalibrátor)");
    t.colNominal = QStringLiteral("Beállított kimenet");
    t.colApplied = QStringLiteral("Bemenet (kalibrátor)");
    t.colExpected = QStringLiteral("Elvárt kimenet");
    t.colReading = QStringLiteral("Mért érték (átalakító)");
    t.colMeter = QStringLiteral("Mért érték (műszer)");
    t.colError = QStringLiteral("Hiba");
    t.colU = QStringLiteral("U (k = 2)");
    t.colTolerance = QStringLiteral("Tűrés");
    t.colTur = QStringLiteral("TUR");
    t.colVerdict = QStringLiteral("Minősítés");
    t.colConverter = QStringLiteral("Átalakító");
    t.unitsPercent = QStringLiteral("a tartomány %-a");
    t.groupInput = QStringLiteral("%1 méréshatár (kalibrált tartomány: %2)");
    t.groupCurrentOutput = QStringLiteral("Áram kimenet %1 (tartomány: %2)");
    t.groupVoltageOutput = QStringLiteral("Feszültség kimenet %1 (tartomány: %2)");
    t.groupEndToEnd = QStringLiteral("Bemenet %1, kimenet %2 (a kimenet tartománya: %3)");
    t.turFlag = QStringLiteral("!");
    t.noUncertainty = QStringLiteral("nincs értékelve");
    t.omittedHighVoltage = QStringLiteral("nincs mérve: %1 felett, a nagyfeszültség nem volt engedélyezve");
    t.omittedBeyondCalibrator = QStringLiteral("nincs mérve: a kalibrátor specifikált méréshatárain kívül (%1)");
    t.omittedBeyondMeter = QStringLiteral("nincs mérve: a mérőműszer specifikált méréshatárain kívül (%1)");
    t.omittedBeyondOutput = QStringLiteral("nincs mérve: kívül esik azon, amit a kimenet adni tud (%1)");
    t.omittedBeyondInput = QStringLiteral("nincs mérve: kívül esik a bemenet tartományán (\u00B1%1)");
    t.omittedNoAnalogOutput = QStringLiteral("nincs mérve: a készüléknek nincs analóg kimenete");
    t.omittedOtherOutput = QStringLiteral("beérkezéskor nincs mérve: a kimenet tárolt értékei nem olvashatók ki");
    t.omittedNoSpan = QStringLiteral("nincs mérve: a skálának nincs tartománya");

    t.storedAt = QStringLiteral("A készülékben tárolva: %1.");
    t.colConstant = QStringLiteral("Állandó");
    t.colRange = QStringLiteral("Méréshatár");
    t.colOffset = QStringLiteral("Offszet (Low)");
    t.colFullScale = QStringLiteral("Végérték (High)");
    t.colCalibrationReference = QStringLiteral("Végérték referencia");
    t.colPwmPoint = QStringLiteral("Kimeneti pont");
    t.colPwm = QStringLiteral("PWM érték");

    t.relateOnly = QStringLiteral("Az eredmények csak a kalibrált tárgyra vonatkoznak.");
    t.notReproduced = QStringLiteral("A bizonyítvány csak teljes terjedelmében, a laboratórium írásos engedélyével "
                                     "sokszorosítható.");
    t.chainHead = QStringLiteral("A kalibrálási előzmények a dokumentum írásakor (%1): a lánc feje a(z) %2. sor, hash: %3");
    t.endOfCertificate = QStringLiteral("A bizonyítvány vége");
    return t;
}

QString stampText(const QDateTime &time)
{
    // The stamp of the files (ISO 8601 with its offset), with a blank for the "T" and before the
    // offset so that a reader sees date, time and offset apart.
    const QString iso = timestamps::isoWithOffset(time, timestamps::Precision::Seconds);
    if (iso.size() < 25)
        return iso;
    return iso.left(10) + QLatin1Char(' ') + iso.mid(11, 8) + QLatin1Char(' ') + iso.mid(19);
}

QString dayText(const QDate &date) { return date.isValid() ? date.toString(Qt::ISODate) : QString(); }

QString tableTitle(TableKind kind, const CertificateTexts &t)
{
    switch (kind) {
    case TableKind::InputVoltage:
        return t.tableInputVoltage;
    case TableKind::InputCurrent:
        return t.tableInputCurrent;
    case TableKind::ConfiguredOutput:
        return t.tableConfiguredOutput;
    case TableKind::OtherOutput:
        return t.tableOtherOutput;
    case TableKind::EndToEnd:
        break;
    }
    return t.tableEndToEnd;
}

QString groupTitle(TableKind kind, const ResultGroup &g, const CertificateTexts &t)
{
    const QString span = g.span.withUnit();
    switch (kind) {
    case TableKind::InputVoltage:
    case TableKind::InputCurrent:
        return t.groupInput.arg(g.name, span);
    case TableKind::ConfiguredOutput:
    case TableKind::OtherOutput:
        return (g.quantity == metrology::Quantity::Current ? t.groupCurrentOutput : t.groupVoltageOutput).arg(g.name, span);
    case TableKind::EndToEnd:
        break;
    }
    // The end-to-end group's name is "input -> output".
    const QStringList ends = g.name.split(QStringLiteral(" -> "));
    return t.groupEndToEnd.arg(ends.value(0), ends.value(1), span);
}

QString omissionText(const ResultRow &r, const CertificateTexts &t)
{
    const QString limit = r.omissionLimit.withUnit();
    switch (r.omission) {
    case metrology::Omission::None:
        return QString();
    case metrology::Omission::HighVoltageNotAllowed:
        return t.omittedHighVoltage.arg(limit);
    case metrology::Omission::BeyondCalibrator:
        return t.omittedBeyondCalibrator.arg(limit);
    case metrology::Omission::BeyondMeter:
        return t.omittedBeyondMeter.arg(limit);
    case metrology::Omission::BeyondOutput:
        return t.omittedBeyondOutput.arg(limit);
    case metrology::Omission::BeyondInput:
        return t.omittedBeyondInput.arg(limit);
    case metrology::Omission::NoAnalogOutput:
        return t.omittedNoAnalogOutput;
    case metrology::Omission::OtherOutputNotKnown:
        return t.omittedOtherOutput;
    case metrology::Omission::NoSpan:
        break;
    }
    return t.omittedNoSpan;
}

QString toleranceSourceText(const Certificate &c, const CertificateTexts &t)
{
    if (c.toleranceSource == metrology::ToleranceSource::Customer)
        return t.toleranceCustomer.arg(c.customerTolerance.trimmed().isEmpty() ? t.notGiven : c.customerTolerance.trimmed());
    return t.toleranceClass.arg(metrology::accuracyClassName(c.language));
}

QString roleText(metrology::ReferenceRole role, const CertificateTexts &t)
{
    return role == metrology::ReferenceRole::Calibrator ? t.calibrator : t.meter;
}

QString registerText(const Reference &r, const CertificateTexts &t)
{
    return r.identityChecked() ? t.identityChecked : t.identityNotChecked;
}

QString dueText(const Reference &r, const CertificateTexts &t)
{
    QString text = dayText(r.due);
    if (r.usedPastDue())
        text += QStringLiteral(", ") + t.usedPastDue;
    else if (r.dueSoon())
        text += QStringLiteral(", ") + (r.daysToDue == 0 ? t.dueToday : t.dueIn.arg(r.daysToDue));
    return text;
}

QString phaseSummary(const PhaseResults &phase, const QString &phaseName, const CertificateTexts &t)
{
    const int measured = phase.measuredRows();
    if (measured == 0)
        return t.summaryNothing.arg(phaseName);
    int conditional = 0;
    for (const ResultTable &table : phase.tables)
        for (const ResultGroup &g : table.groups)
            for (const ResultRow &r : g.rows)
                conditional += r.measured() && r.verdict == metrology::Verdict::ConditionalPass;
    const int out = phase.outOfToleranceRows();
    QString text = t.summaryPhase.arg(phaseName).arg(measured);
    text += QLatin1Char(' ') + (out == 0 ? t.summaryAllPass : t.summaryOutOfTolerance.arg(out));
    if (conditional > 0)
        text += QLatin1Char(' ') + t.summaryConditional.arg(conditional);
    return text;
}

} // namespace certificate
