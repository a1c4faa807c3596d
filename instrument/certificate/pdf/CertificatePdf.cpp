#include "CertificatePdf.h"

#include "CertificateBuild.h"
#include "CertificateTexts.h"
#include "DocumentComposer.h"
#include "ExchangeBlock.h"

#include <QBuffer>
#include <QFont>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>

namespace certificatepdf {

using namespace certificate;
using metrology::Verdict;

namespace {

const QColor kPass(0x00, 0x70, 0x00);
const QColor kConditionalPass(0x4a, 0x70, 0x00);
const QColor kConditionalFail(0xb0, 0x48, 0x00);
const QColor kFail(0xc0, 0x00, 0x00);
const QColor kMuted(0x60, 0x60, 0x60);
const QChar kPlusMinus(0x00B1);

TextStyle style(qreal size, bool bold = false, QColor color = Qt::black, Qt::Alignment align = Qt::AlignLeft)
{
    TextStyle s;
    s.pointSize = size;
    s.bold = bold;
    s.color = color;
    s.align = align;
    return s;
}

Cell cell(const QString &text, QColor color = Qt::black, bool bold = false, bool italic = false)
{
    Cell c;
    c.text = text;
    c.style.color = color;
    c.style.bold = bold;
    c.style.italic = italic;
    return c;
}

QString firstUpper(QString s)
{
    if (!s.isEmpty())
        s[0] = s[0].toUpper();
    return s;
}

Cell verdictCell(Verdict v, language::Language l)
{
    const QString text = metrology::verdictText(v, l);
    switch (v) {
    case Verdict::Pass:
        return cell(text, kPass);
    case Verdict::ConditionalPass:
        return cell(text, kConditionalPass);
    case Verdict::ConditionalFail:
        return cell(text, kConditionalFail, true);
    case Verdict::Fail:
        break;
    }
    return cell(text, kFail, true);
}

// The figures of a row are printed as stated; the unit goes in the header where the whole table
// shares it.
std::optional<FigureUnit> sharedUnit(const ResultTable &table)
{
    std::optional<FigureUnit> unit;
    for (const ResultGroup &g : table.groups)
        for (const ResultRow &r : g.rows) {
            if (!r.measured())
                continue;
            if (unit && *unit != r.error.unit)
                return std::nullopt;
            unit = r.error.unit;
        }
    return unit.value_or(FigureUnit::PercentOfSpan);
}

QString unitHeader(FigureUnit unit, const CertificateTexts &t)
{
    return QStringLiteral("(%1)").arg(unit == FigureUnit::PercentOfSpan ? t.unitsPercent : unitSymbol(unit));
}

void resultTable(DocumentComposer &doc, const ResultTable &table, const Certificate &c, const CertificateTexts &t,
                 bool asFound)
{
    const QString title = tableTitle(table.kind, t);
    const bool endToEnd = table.kind == TableKind::EndToEnd;
    const bool input = table.kind == TableKind::InputVoltage || table.kind == TableKind::InputCurrent;
    const std::optional<FigureUnit> shared = sharedUnit(table);
    const QString units = shared ? QStringLiteral("\n") + unitHeader(*shared, t) : QString();
    const auto figureText = [&](const Figure &f) { return shared ? f.text : f.withUnit(); };

    doc.heading(title, 2);
    QList<Column> columns;
    // Widths: the narrow figure columns still hold their header's longest word in either language.
    columns << Column{t.colPoint, endToEnd ? 6.5 : 8.0, Qt::AlignLeft};
    if (endToEnd)
        columns << Column{t.colApplied, 11.5, Qt::AlignRight} << Column{t.colExpected, 11.5, Qt::AlignRight}
                << Column{t.colMeter, 12, Qt::AlignRight};
    else
        columns << Column{input ? t.colReference : t.colNominal, 14.5, Qt::AlignRight}
                << Column{input ? t.colReading : t.colMeter, 14.5, Qt::AlignRight};
    columns << Column{t.colError + units, 9.5, Qt::AlignRight} << Column{t.colU + units, 9.5, Qt::AlignRight}
            << Column{t.colTolerance + units, endToEnd ? 10.0 : 9.5, Qt::AlignRight}
            << Column{t.colTur, endToEnd ? 7.0 : 7.5, Qt::AlignRight}
            << Column{t.colVerdict, endToEnd ? 12.0 : 14.0, Qt::AlignLeft}
            << Column{t.colConverter + QStringLiteral("\n(\u00B0C)"), endToEnd ? 9.5 : 9.0, Qt::AlignRight};
    doc.beginTable(columns, true, t.continued.arg(title));
    const int valueColumns = endToEnd ? 3 : 2;
    bool outOfTolerance = false;
    for (const ResultGroup &g : table.groups) {
        const QString name = groupTitle(table.kind, g, t);
        doc.groupRow(name, t.continued.arg(name));
        for (const ResultRow &r : g.rows) {
            QList<Cell> cells{cell(r.point)};
            if (!r.measured()) {
                if (endToEnd)
                    cells << cell(r.applied.withUnit(), kMuted) << cell(r.reference.withUnit(), kMuted);
                else
                    cells << cell(input ? r.applied.withUnit() : r.reference.withUnit(), kMuted);
                Cell why = cell(omissionText(r, t), kMuted, false, true);
                why.span = int(columns.size()) - int(cells.size());
                cells << why;
                doc.row(cells);
                continue;
            }
            outOfTolerance = outOfTolerance || r.outOfTolerance();
            if (endToEnd)
                cells << cell(r.applied.withUnit()) << cell(r.reference.withUnit());
            else
                cells << cell(r.reference.withUnit());
            cells << cell(r.reading.withUnit(), Qt::black, true);
            cells << cell(figureText(r.error))
                  << (r.expandedUncertainty.stated() ? cell(figureText(r.expandedUncertainty)) : cell(t.noUncertainty, kMuted))
                  << cell(kPlusMinus + figureText(r.tolerance));
            cells << (r.turBelowMinimum ? cell(r.tur + QLatin1Char(' ') + t.turFlag, kFail, true) : cell(r.tur));
            cells << verdictCell(r.verdict, c.language);
            cells << cell(r.converterTemperature.text);
            Q_ASSERT(cells.size() == 1 + valueColumns + 6);
            doc.row(cells);
        }
    }
    doc.endTable();
    if (asFound && outOfTolerance)
        doc.paragraph(t.asFoundNotify, style(9.5, true, kFail));
}

void phaseTables(DocumentComposer &doc, const PhaseResults &phase, const Certificate &c, const CertificateTexts &t, bool asFound)
{
    for (const ResultTable &table : phase.tables)
        resultTable(doc, table, c, t, asFound);
}

void storedValues(DocumentComposer &doc, const Certificate &c, const CertificateTexts &t)
{
    doc.heading(t.adjustment, 1);
    if (c.storedInput) {
        if (c.inputStoredAt.isValid())
            doc.paragraph(t.storedAt.arg(stampText(c.inputStoredAt)));
        doc.keepWithNext();
        doc.beginTable({{t.colRange, 30, Qt::AlignLeft},
                        {t.colOffset, 24, Qt::AlignRight},
                        {t.colFullScale, 24, Qt::AlignRight},
                        {t.colCalibrationReference, 22, Qt::AlignRight}},
                       true);
        for (std::size_t k = 0; k < c.storedInput->low.size() && k < vq::kRangeCount; ++k) {
            const vq::RangeInfo &r = vq::kRanges[k];
            doc.row({cell(inputRangeName(int(k))),
                     cell(QStringLiteral("InCalLow%1 = %2").arg(k + 1).arg(c.storedInput->low[k])),
                     cell(QStringLiteral("InCalHigh%1 = %2").arg(k + 1).arg(c.storedInput->high[k])),
                     cell(exactFigure(r.calibrationReference, r.milliamps ? FigureUnit::Milliampere : FigureUnit::Volt).withUnit())});
        }
        doc.endTable();
    }
    if (c.storedOutput) {
        if (c.outputStoredAt.isValid())
            doc.paragraph(t.storedAt.arg(stampText(c.outputStoredAt)));
        doc.keepWithNext();
        doc.beginTable({{t.colPwmPoint, 30, Qt::AlignLeft}, {t.colConstant, 35, Qt::AlignLeft}, {t.colPwm, 35, Qt::AlignRight}},
                       true);
        const calibration::OutputCalibrationValues &v = *c.storedOutput;
        const auto pwm = [&](const char *point, const char *name, quint16 value) {
            doc.row({cell(QString::fromLatin1(point)), cell(QString::fromLatin1(name)), cell(QString::number(value))});
        };
        pwm("4 mA", "OutCal4mA", v.outCal4mA);
        pwm("20 mA", "OutCal20mA", v.outCal20mA);
        pwm("2 V", "OutCal2V", v.outCal2V);
        pwm("10 V", "OutCal10V", v.outCal10V);
        doc.endTable();
    }
}

void compose(DocumentComposer &doc, const Certificate &c, const CertificateTexts &t)
{
    const language::Language l = c.language;
    // Who issues it: the laboratory heads the first page, as on the records.
    doc.paragraph(c.laboratory.name, style(13, true), QString(), 0);
    if (!c.laboratory.address.trimmed().isEmpty())
        doc.paragraph(c.laboratory.address, style(9.5), QString(), 0);
    doc.rule();
    doc.paragraph(t.title, style(17, true), QString(), doc.mm(2));
    doc.paragraph(t.number.arg(c.number), style(12, true), QString(), doc.mm(1));

    // The certificate's facts, name by value.
    const auto info = [&](const QString &name, const QString &value, bool bold = false) {
        doc.row({cell(name, Qt::black, true), cell(value.trimmed().isEmpty() ? t.notGiven : value, Qt::black, bold)});
    };
    doc.beginTable({{QString(), 30, Qt::AlignLeft}, {QString(), 70, Qt::AlignLeft}}, false);
    info(t.customer, c.customer.name + (c.customer.address.trimmed().isEmpty() ? QString() : QStringLiteral("\n") + c.customer.address));
    info(t.item, c.item.variant, true);
    info(t.serial, c.item.serial, true);
    info(t.firmware, c.item.firmware);
    info(t.boardId, c.item.boardId);
    info(t.place, c.place);
    info(t.received, dayText(c.received));
    info(t.calibrated, c.started.isValid() ? QStringLiteral("%1 ... %2").arg(stampText(c.started), stampText(c.finished)) : QString());
    info(t.issued, c.draft() ? t.onApproval : dayText(c.issued));
    info(t.procedure, t.procedureRevision.arg(c.procedure, c.procedureRevision));
    info(t.program, c.program);
    info(t.service, QStringLiteral("%1; %2").arg(c.service == Service::CalibrationOnly ? t.calibrationOnly : t.adjustAndCalibrate,
                                                 c.adjusted ? t.adjusted : t.notAdjusted));
    info(t.performedBy, c.performedBy);
    info(t.approvedBy, c.approval ? QStringLiteral("%1, %2").arg(c.approval->by, stampText(c.approval->at)) : t.notApproved);
    doc.endTable();

    // What it comes to.
    doc.heading(t.summary, 1);
    doc.paragraph(phaseSummary(c.asFound, firstUpper(metrology::phaseName(metrology::Phase::AsFound, l)), t));
    if (c.adjusted)
        doc.paragraph(phaseSummary(c.asLeft, firstUpper(metrology::phaseName(metrology::Phase::AsLeft, l)), t));
    else
        doc.paragraph(t.asLeftNotAdjusted);
    doc.paragraph(toleranceSourceText(c, t));
    doc.paragraph(metrology::decisionRuleName(c.rule, l), style(9.5), t.decisionRule + QStringLiteral(": "));
    if (c.asFound.outOfToleranceRows() > 0)
        doc.paragraph(t.asFoundNotify, style(9.5, true, kFail));

    // Traceability: each reference with its certificate and due date.
    const int traceability = doc.mark();
    doc.heading(t.traceability, 1);
    doc.paragraph(t.traceabilityStatement);
    doc.keepWithNext();
    doc.beginTable({{t.colRole, 13, Qt::AlignLeft},
                    {t.colInstrument, 33, Qt::AlignLeft},
                    {t.colCertificate, 18, Qt::AlignLeft},
                    {t.colDue, 18, Qt::AlignLeft},
                    {t.colRegister, 18, Qt::AlignLeft}},
                   true, t.continued.arg(t.traceability));
    for (const Reference &r : c.references) {
        const QColor dueColor = r.usedPastDue() ? kFail : r.dueSoon() ? kConditionalFail : Qt::black;
        doc.row({cell(roleText(r.role, t), Qt::black, true), cell(metrology::identityText(r.identity, l)),
                 cell(r.certificate.trimmed().isEmpty() ? t.notGiven : r.certificate), cell(dueText(r, t), dueColor, r.usedPastDue()),
                 cell(registerText(r, t), r.identityChecked() ? Qt::black : kConditionalFail)});
    }
    doc.endTable();
    doc.keepTogether(traceability);

    // Conditions.
    const int conditions = doc.mark();
    doc.heading(t.conditions, 1);
    doc.beginTable({{t.colMoment, 30, Qt::AlignLeft}, {t.colTemperature, 35, Qt::AlignRight}, {t.colHumidity, 35, Qt::AlignRight}},
                   true);
    const metrology::EnvironmentLimits limits = c.ambientLimits.metrology();
    const auto ambient = [&](metrology::EnvironmentMoment moment, const std::optional<AmbientReading> &a, const QString &when) {
        if (!a) {
            Cell none = cell(t.notRecorded, kFail, true);
            none.span = 2;
            doc.row({cell(when, Qt::black, true), none});
            return;
        }
        const metrology::EnvironmentCheck check =
            metrology::checkEnvironment(moment, metrology::EnvironmentReading{a->temperature.value, a->humidity.value}, limits);
        const auto figure = [&](const Figure &f, bool outside) {
            return outside ? cell(QStringLiteral("%1 (%2)").arg(f.withUnit(), t.outsideLimits), kFail, true) : cell(f.withUnit());
        };
        doc.row({cell(when, Qt::black, true), figure(a->temperature, check.temperatureOutside),
                 figure(a->humidity, check.humidityOutside)});
    };
    ambient(metrology::EnvironmentMoment::Start, c.ambientStart, t.start);
    ambient(metrology::EnvironmentMoment::End, c.ambientEnd, t.end);
    doc.endTable();
    doc.paragraph(t.limits.arg(metrology::limitsText(limits, l)));
    doc.paragraph(t.converterTemperatureNote);
    doc.keepTogether(conditions);

    // The method, the uncertainty and the rule the verdicts follow.
    doc.heading(t.method, 1);
    doc.paragraph(t.procedureLine.arg(t.procedureRevision.arg(c.procedure, c.procedureRevision), c.program));
    doc.paragraph(toleranceSourceText(c, t));
    bool endToEnd = false;
    for (const PhaseResults *phase : {&c.asFound, &c.asLeft})
        for (const ResultTable &table : phase->tables)
            endToEnd = endToEnd || table.kind == TableKind::EndToEnd;
    if (endToEnd && c.toleranceSource == metrology::ToleranceSource::AccuracyClass)
        doc.paragraph(t.toleranceEndToEnd);
    doc.paragraph(t.uncertaintyStatement);
    doc.paragraph(metrology::decisionRuleStatement(c.rule, l));
    doc.paragraph(t.turStatement.arg(metrology::numberText(c.minimumTur) + QStringLiteral(":1")));
    doc.paragraph(t.unitsStatement);

    doc.heading(t.deviations, 1);
    const QStringList devs = deviations(c);
    if (devs.isEmpty())
        doc.paragraph(t.noDeviations);
    for (const QString &d : devs)
        doc.paragraph(d);

    // The results: as found, the adjustment, as left.
    doc.heading(c.adjusted ? t.asFound : t.notAdjustedResults, 1);
    phaseTables(doc, c.asFound, c, t, true);
    if (c.adjusted && (c.storedInput || c.storedOutput))
        storedValues(doc, c, t);
    if (c.adjusted) {
        doc.heading(t.asLeft, 1);
        phaseTables(doc, c.asLeft, c, t, false);
    }

    // Who answers for it, and its end.
    const int closing = doc.mark();
    doc.heading(t.authorization, 1);
    doc.beginTable({{QString(), 30, Qt::AlignLeft}, {QString(), 70, Qt::AlignLeft}}, false);
    info(t.performedBy, c.performedBy);
    if (c.approval)
        info(t.approvedBy, QStringLiteral("%1, %2").arg(c.approval->by, stampText(c.approval->at)));
    else
        doc.row({cell(t.approvedBy, Qt::black, true), cell(t.draftMark, kFail, true)});
    doc.endTable();
    doc.paragraph(t.relateOnly, style(9.5, true));
    doc.paragraph(t.notReproduced);
    if (c.chainHead)
        doc.paragraph(t.chainHead.arg(stampText(c.written), QString::number(c.chainHead->row), c.chainHead->hash),
                      style(7, false, kMuted), QString(), doc.mm(3));
    doc.paragraph(t.endOfCertificate, style(10, true, Qt::black, Qt::AlignHCenter), QString(), doc.mm(4));
    doc.keepTogether(closing);
}

// The history's head at the writing, for a program (vq3580-cli history --verify-document): the
// page's text is not one to read back. Kept as XMP metadata, which the PDF holds as plain text, in
// the namespace the records use.
QByteArray historyXmp(const Certificate &c, const CertificateTexts &t)
{
    const QString xmp = QStringLiteral("<?xpacket begin=\"\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
                                       "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n"
                                       "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
                                       "<rdf:Description rdf:about=\"\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
                                       "xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" xmlns:vq=\"urn:vq3580:history:1\">\n"
                                       "<dc:title><rdf:Alt><rdf:li xml:lang=\"x-default\">%1</rdf:li></rdf:Alt></dc:title>\n"
                                       "<xmp:CreatorTool>%2</xmp:CreatorTool>\n"
                                       "<vq:historyHead>%3:%4</vq:historyHead>\n"
                                       "</rdf:Description>\n"
                                       "</rdf:RDF>\n"
                                       "</x:xmpmeta>\n"
                                       "<?xpacket end=\"w\"?>")
                            .arg(QStringLiteral("%1 %2").arg(t.title, c.number).toHtmlEscaped(), c.program.toHtmlEscaped())
                            .arg(c.chainHead->row)
                            .arg(c.chainHead->hash.toHtmlEscaped());
    return xmp.toUtf8();
}

} // namespace

QByteArray renderPdf(const Certificate &c)
{
    const CertificateTexts t = CertificateTexts::forLanguage(c.language);
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    {
        QPdfWriter writer(&buffer);
        writer.setResolution(300);
        writer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(18, 10, 18, 10),
                                         QPageLayout::Millimeter));
        writer.setTitle(QStringLiteral("%1 %2").arg(t.title, c.number));
        writer.setCreator(c.program);
        if (c.chainHead)
            writer.setDocumentXmpMetadata(historyXmp(c, t));

        QFont font(QStringLiteral("Liberation Sans"));
        font.setStyleHint(QFont::SansSerif);
        font.setPointSizeF(9.5);
        const QRect area = writer.pageLayout().paintRectPixels(writer.resolution());
        DocumentComposer doc(&writer, font, area.width());
        compose(doc, c, t);

        // The head of every page: the laboratory, the number and the page; a draft says so under it.
        const qreal band = doc.mm(7);
        const qreal draftBand = c.draft() ? doc.mm(9) : 0;
        const qreal footer = doc.mm(7);
        const qreal top = band + draftBand;
        const int pages = doc.paginate(area.height() - top - footer);

        QFont small = font;
        small.setPointSizeF(8);
        QFont smallBold = small;
        smallBold.setBold(true);
        QFont draftFont = font;
        draftFont.setPointSizeF(12);
        draftFont.setBold(true);
        const qreal pen = writer.resolution() * 0.5 / 72.0;

        QPainter painter(&writer);
        for (int page = 0; page < pages; ++page) {
            if (page > 0)
                writer.newPage();
            const QRectF head(0, 0, area.width(), band - doc.mm(2));
            painter.setFont(small);
            painter.setPen(QColor(0x60, 0x60, 0x60));
            painter.drawText(head, Qt::AlignLeft | Qt::AlignBottom, c.laboratory.name);
            painter.setFont(smallBold);
            painter.setPen(Qt::black);
            painter.drawText(head, Qt::AlignRight | Qt::AlignBottom, t.pageHeader.arg(c.number).arg(page + 1).arg(pages));
            painter.setPen(QPen(QColor(0x80, 0x80, 0x80), pen));
            painter.drawLine(QPointF(0, band - doc.mm(1)), QPointF(area.width(), band - doc.mm(1)));
            if (c.draft()) {
                const QRectF mark(0, band + doc.mm(0.5), area.width(), draftBand - doc.mm(2.5));
                painter.setPen(QPen(kFail, pen * 3));
                painter.drawRect(mark);
                painter.setFont(draftFont);
                painter.drawText(mark, Qt::AlignCenter, t.draftMark);
            }
            doc.drawPage(painter, page, QPointF(0, top));
            painter.setFont(small);
            painter.setPen(QColor(0x60, 0x60, 0x60));
            painter.drawText(QRectF(0, area.height() - footer, area.width(), footer), Qt::AlignRight | Qt::AlignBottom,
                             t.footer.arg(c.program, c.number));
        }
    }
    return buffer.data();
}

safefile::Status writePdf(const Certificate &c, const QString &path)
{
    const QByteArray pdf = renderPdf(c);
    return c.draft() ? safefile::writeFile(path, pdf) : safefile::createNewFile(path, pdf);
}

certificate::PdfWriter pdfWriter()
{
    return [](const Certificate &c, const QString &, const QString &pdfPath) { return writePdf(c, pdfPath); };
}

} // namespace certificatepdf
