#pragma once

// The words of a calibration certificate in the window's two languages. The CSV and the JSON keep
// fixed English keys (files for programs); the PDF is written wholly in the certificate's own
// language.
//
// Some sentences are fixed by what a certificate must say and are kept word for word: the
// uncertainty statement, "The results relate only to the item calibrated", "End of certificate",
// the draft mark and "page x of y".

#include "Certificate.h"
#include "Language.h"

#include <QString>

namespace certificate {

struct CertificateTexts : language::Texts<CertificateTexts> {
    // Every page.
    QString title, pageHeader, draftMark, footer;
    // The first page's table.
    QString number, laboratory, customer, item, variant, serial, firmware, boardId, place, received, calibrated, issued,
        onApproval, procedure, procedureRevision, program, service, calibrationOnly, adjustAndCalibrate, adjusted,
        notAdjusted, performedBy, approvedBy, notApproved, notGiven;
    // Sections.
    QString decisionRule;
    QString summary, traceability, conditions, method, deviations, asFound, asLeft, notAdjustedResults, adjustment,
        authorization;
    QString summaryPhase, summaryAllPass, summaryConditional, summaryOutOfTolerance, summaryNothing, asFoundNotify,
        asLeftNotAdjusted;
    // Traceability.
    QString traceabilityStatement, colRole, colInstrument, colCertificate, colDue, colRegister, identityChecked,
        identityNotChecked, dueIn, dueToday, usedPastDue, calibrator, meter;
    // Conditions.
    QString colMoment, colTemperature, colHumidity, start, end, notRecorded, limits, outsideLimits, converterTemperatureNote;
    // Method.
    QString procedureLine, toleranceClass, toleranceCustomer, toleranceEndToEnd, uncertaintyStatement, turStatement,
        unitsStatement;
    QString noDeviations, deviationEnvironment, deviationOmitted;
    // Results.
    QString tableInputVoltage, tableInputCurrent, tableConfiguredOutput, tableOtherOutput, tableEndToEnd, continued;
    QString colPoint, colReference, colNominal, colApplied, colExpected, colReading, colMeter, colError, colU, colTolerance,
        colTur, colVerdict, colConverter;
    QString unitsPercent, groupInput, groupCurrentOutput, groupVoltageOutput, groupEndToEnd, turFlag,
        noUncertainty;
    QString omittedHighVoltage, omittedBeyondCalibrator, omittedBeyondMeter, omittedBeyondOutput, omittedBeyondInput,
        omittedNoAnalogOutput, omittedOtherOutput, omittedNoSpan;
    // Adjustment.
    QString storedAt, colConstant, colRange, colOffset, colFullScale, colCalibrationReference, colPwmPoint, colPwm;
    // The end.
    QString relateOnly, notReproduced, chainHead, endOfCertificate;

    static CertificateTexts english();
    static CertificateTexts magyar();
};

// "2026-12-18 14:05:33 +01:00": a time stamp as the certificate prints it, with its offset from
// UTC ("" for none).
QString stampText(const QDateTime &time);
// "2026-12-18" ("" for none).
QString dayText(const QDate &date);
// The heading of a results table.
QString tableTitle(TableKind kind, const CertificateTexts &texts);
// The line above a group's rows: the range or scale and the span its errors refer to.
QString groupTitle(TableKind kind, const ResultGroup &group, const CertificateTexts &texts);
// Why a point was not measured.
QString omissionText(const ResultRow &row, const CertificateTexts &texts);
// The tolerance's source: "VQ3580 accuracy class: ±0.1 % of range" or the customer's.
QString toleranceSourceText(const Certificate &certificate, const CertificateTexts &texts);
// "Calibrator", "Meter".
QString roleText(metrology::ReferenceRole role, const CertificateTexts &texts);
// What the register check and the due date say of a reference, for its table row.
QString registerText(const Reference &reference, const CertificateTexts &texts);
QString dueText(const Reference &reference, const CertificateTexts &texts);
// A phase's line in the summary.
QString phaseSummary(const PhaseResults &phase, const QString &phaseName, const CertificateTexts &texts);

} // namespace certificate
