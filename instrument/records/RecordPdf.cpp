#include "RecordPdf.h"

#include "FirmwareCheck.h"
#include "Language.h"

#include <QAbstractTextDocumentLayout>
#include <QBuffer>
#include <QFont>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QTextDocument>

#include <algorithm>

namespace calrecord {

namespace {

QString esc(const QString &text) { return text.toHtmlEscaped(); }

// Multi-line free text keeps its lines.
QString escLines(const QString &text) { return esc(text).replace(QLatin1Char('\n'), QStringLiteral("<br>")); }

QString cell(const QString &html, const char *align = "left") { return QStringLiteral("<td align=\"%1\">%2</td>").arg(QLatin1String(align), html); }

QString headCell(const QString &text) { return QStringLiteral("<th align=\"left\" bgcolor=\"#e8e8e8\">%1</th>").arg(esc(text)); }

QString row(const QStringList &cells) { return QStringLiteral("<tr>") + cells.join(QString()) + QStringLiteral("</tr>"); }

const QString kTable = QStringLiteral("<table width=\"100%\" border=\"1\" cellspacing=\"0\" cellpadding=\"4\" "
                                      "style=\"border-collapse: collapse; border-color: #808080;\">");

QString resultHtml(const std::optional<Verdict> &v, const RecordTexts &t)
{
    if (!v)
        return QStringLiteral("<span style=\"color:#606060\">%1</span>").arg(esc(t.notChecked));
    return v->pass ? QStringLiteral("<span style=\"color:#007000\">%1</span>").arg(esc(t.pass))
                   : QStringLiteral("<b style=\"color:#c00000\">%1</b>").arg(esc(t.fail));
}

QString withUnit(const QString &value, const QString &unit) { return value.isEmpty() ? QString() : value + QLatin1Char(' ') + unit; }

QString outputName(const OutputScale &scale, const RecordTexts &t) { return scale.volts ? t.voltageOutput : t.currentOutput; }

// The XMP packet: title and creator as Qt writes them, and the history's head in a namespace of
// the program's own.
QByteArray historyXmp(const Record &r, const RecordTexts &t)
{
    const QString title = (r.kind == Kind::Input ? t.titleInput : t.titleOutput).toHtmlEscaped();
    const QString xmp = QStringLiteral(
                            "<?xpacket begin=\"\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
                            "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n"
                            "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
                            "<rdf:Description rdf:about=\"\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
                            "xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" xmlns:vq=\"urn:vq3580:history:1\">\n"
                            "<dc:title><rdf:Alt><rdf:li xml:lang=\"x-default\">%1</rdf:li></rdf:Alt></dc:title>\n"
                            "<xmp:CreatorTool>VQ3580V_D V%2</xmp:CreatorTool>\n"
                            "<vq:historyHead>%3</vq:historyHead>\n"
                            "</rdf:Description>\n"
                            "</rdf:RDF>\n"
                            "</x:xmpmeta>\n"
                            "<?xpacket end=\"w\"?>")
                            .arg(title, toolVersionDate(), r.historyHead->text());
    return xmp.toUtf8();
}

} // namespace

QString recordHtml(const Record &r, const RecordTexts &t)
{
    const bool input = r.kind == Kind::Input;
    QString h;
    // Who hands the record out: the laboratory's name and address head the page.
    if (!r.laboratoryName.isEmpty() || !r.laboratoryAddress.isEmpty()) {
        h += QStringLiteral("<p style=\"margin-bottom:0\">");
        if (!r.laboratoryName.isEmpty())
            h += QStringLiteral("<span style=\"font-size:13pt\"><b>%1</b></span>").arg(esc(r.laboratoryName));
        if (!r.laboratoryName.isEmpty() && !r.laboratoryAddress.isEmpty())
            h += QStringLiteral("<br>");
        if (!r.laboratoryAddress.isEmpty())
            h += escLines(r.laboratoryAddress);
        h += QStringLiteral("</p><hr>");
    }
    h += QStringLiteral("<h2>%1</h2>").arg(esc(input ? t.titleInput : t.titleOutput));

    // The instrument and the calibration.
    const auto info = [&](const QString &name, const QString &valueHtml) {
        return row({QStringLiteral("<td width=\"38%\"><b>%1</b></td>").arg(esc(name)), cell(valueHtml)});
    };
    h += kTable;
    h += info(t.serialNumber, r.instrument.serial.isEmpty() ? QStringLiteral("<i>%1</i>").arg(esc(t.notEntered))
                                                            : QStringLiteral("<b>%1</b>").arg(esc(r.instrument.serial)));
    h += info(t.variant, esc(r.instrument.variant));
    h += info(t.firmware, esc(firmwarecheck::formatVersion(r.instrument.firmware)));
    h += info(t.boardId, QString::number(r.instrument.boardId));
    h += info(t.calibrationDate, r.instrument.calibrationDate.isValid() ? esc(dateText(r.instrument.calibrationDate))
                                                                        : QStringLiteral("<i>%1</i>").arg(esc(t.notReported)));
    if (!input)
        h += info(t.outputConfigured, esc(outputName(r.outputScale, t) + QStringLiteral(", ") + scaleText(r.outputScale)));
    h += info(t.workingTime, esc(workingTimeText(r.instrument.workingMinutes)));
    h += info(t.stored, esc(dateTimeText(r.stored)));
    h += info(t.technician, escLines(r.technician));
    // An unattended run names its bench in a table of its own, in the record's language.
    const bool bench = r.automatic && !r.automatic->equipment.isEmpty();
    if (!bench)
        h += info(t.equipment, escLines(r.equipment));
    h += QStringLiteral("</table>");
    if (bench) {
        h += QStringLiteral("<h3>%1</h3>").arg(esc(t.equipment));
        h += kTable;
        h += row({headCell(QString()), headCell(t.colMaker), headCell(t.colModel), headCell(t.serialNumber),
                  headCell(t.firmware), headCell(t.colDue)});
        for (const ReferenceInstrument &e : r.automatic->equipment) {
            const QString role = e.role == ReferenceInstrument::Role::Calibrator ? t.calibrator : t.meter;
            h += row({QStringLiteral("<td><b>%1</b></td>").arg(esc(role)), cell(esc(e.maker)), cell(esc(e.model)),
                      cell(esc(e.serial)), cell(esc(e.firmware)),
                      cell(e.due.isValid() ? esc(dateText(e.due)) : QStringLiteral("<i>%1</i>").arg(esc(t.notEntered)))});
        }
        h += QStringLiteral("</table>");
    }

    // What was stored.
    h += QStringLiteral("<h3>%1</h3>").arg(esc(t.storedValues));
    h += kTable;
    if (input) {
        h += row({headCell(t.colRange), headCell(t.colOffset), headCell(t.colFullScale), headCell(t.colReference)});
        for (int k = 0; k < calibration::kInputRangeCount; ++k) {
            h += row({cell(esc(rangeText(k))),
                      cell(QStringLiteral("%1 = %2").arg(captureName(k, false)).arg(r.captures.low[size_t(k)]), "right"),
                      cell(QStringLiteral("%1 = %2").arg(captureName(k, true)).arg(r.captures.high[size_t(k)]), "right"),
                      cell(esc(withUnit(valueText(inputSpan(k)), inputUnit(k))), "right")});
        }
    } else {
        h += row({headCell(t.colPoint), headCell(t.colPwm)});
        for (const PwmEntry &e : pwmEntries(r.pwm))
            h += row({cell(esc(e.point)), cell(QStringLiteral("%1 = %2").arg(e.name).arg(e.value), "right")});
    }
    h += QStringLiteral("</table>");

    // A verification table: the as-found one of an unattended run and the as-left one share it.
    const auto checkTable = [&](const QList<InputCheck> &inputRows, const QList<OutputCheck> &outputRows) {
        QString table = kTable;
        if (input) {
            table += row({headCell(t.colRange), headCell(t.colReference), headCell(t.colReading), headCell(t.colError),
                          headCell(t.colResult)});
            for (const InputCheck &c : inputRows) {
                const std::optional<Verdict> v = verdict(c, r.tolerancePercent);
                const QString unit = inputUnit(c.range);
                table += row({cell(esc(rangeText(c.range))), cell(esc(withUnit(referenceText(c), unit)), "right"),
                              cell(c.reading ? esc(withUnit(readingText(c.range, *c.reading), unit)) : QString(), "right"),
                              cell(v ? esc(errorText(v->errorPercent)) : QString(), "right"), cell(resultHtml(v, t))});
            }
        } else {
            table += row({headCell(t.colCheck), headCell(t.colExpected), headCell(t.colMeter), headCell(t.colError),
                          headCell(t.colResult)});
            // The rows of each output under a line naming the output and the scale they ran on.
            std::optional<OutputScale> group;
            for (const OutputCheck &c : outputRows) {
                if (group != c.scale) {
                    group = c.scale;
                    QString name = outputName(c.scale, t);
                    if (!name.isEmpty())
                        name[0] = name[0].toUpper();
                    table += QStringLiteral("<tr><td colspan=\"5\" bgcolor=\"#f4f4f4\"><b>%1</b>, %2</td></tr>")
                                 .arg(esc(name), esc(scaleText(c.scale)));
                }
                const std::optional<Verdict> v = verdict(c, r.tolerancePercent);
                const QString unit = outputUnit(c.scale);
                table += row({cell(QStringLiteral("%1 %").arg(c.percent)),
                              cell(esc(withUnit(valueText(outputExpected(c.scale, c.percent)), unit)), "right"),
                              cell(esc(withUnit(meterText(c), unit)), "right"),
                              cell(v ? esc(errorText(v->errorPercent)) : QString(), "right"), cell(resultHtml(v, t))});
            }
        }
        return table + QStringLiteral("</table>");
    };
    const auto overallLine = [&](const Record &checked, const QString &passText, const QString &failText,
                                 const QString &notVerifiedText) {
        const int rows = rowCount(checked);
        switch (overall(checked)) {
        case Overall::Pass:
            return QStringLiteral("<p><b style=\"color:#007000\">%1</b></p>").arg(esc(passText.arg(checkedRows(checked)).arg(rows)));
        case Overall::Fail:
            return QStringLiteral("<p><b style=\"color:#c00000\">%1</b></p>").arg(esc(failText.arg(checkedRows(checked)).arg(rows)));
        case Overall::NotVerified:
            break;
        }
        return QStringLiteral("<p><b>%1</b></p>").arg(esc(notVerifiedText));
    };
    const QString span = input ? t.spanNoteInput : t.spanNoteOutput;

    // The unit as it came in, read by an unattended run before it adjusted anything.
    if (r.automatic && !(input ? r.automatic->inputAsFound.isEmpty() : r.automatic->outputAsFound.isEmpty())) {
        Record found;
        found.kind = r.kind;
        found.tolerancePercent = r.tolerancePercent;
        found.inputChecks = input ? r.automatic->inputAsFound : QList<InputCheck>();
        found.outputChecks = input ? QList<OutputCheck>() : r.automatic->outputAsFound;
        h += QStringLiteral("<h3>%1</h3>").arg(esc(t.asFound));
        h += QStringLiteral("<p>%1<br><small>%2</small></p>").arg(esc(t.tolerance.arg(valueText(r.tolerancePercent))), esc(span));
        h += checkTable(found.inputChecks, found.outputChecks);
        h += overallLine(found, t.asFoundPass, t.asFoundFail, t.asFoundNotChecked);
        // Rows left empty on purpose say why, so that a reader does not take them for a fault.
        const bool otherUnread = std::any_of(found.outputChecks.begin(), found.outputChecks.end(), [&r](const OutputCheck &c) {
            return !c.meter && c.scale != r.outputScale;
        });
        if (otherUnread)
            h += QStringLiteral("<p><small>%1</small></p>").arg(esc(t.asFoundOtherOutput));
    }

    // The verification as left.
    h += QStringLiteral("<h3>%1</h3>").arg(esc(t.verification));
    h += QStringLiteral("<p>%1<br><small>%2</small></p>").arg(esc(t.tolerance.arg(valueText(r.tolerancePercent))), esc(span));
    h += checkTable(r.inputChecks, r.outputChecks);
    h += overallLine(r, t.overallPass, t.overallFail, t.notVerified);

    // How the unattended run ended, and why when it stopped early.
    if (r.automatic) {
        QString outcome;
        switch (r.automatic->outcome) {
        case AutomaticOutcome::StoredVerified: outcome = t.outcomeStoredVerified; break;
        case AutomaticOutcome::StoredVerificationFailed: outcome = t.outcomeStoredFailed; break;
        case AutomaticOutcome::StoredNotVerified: outcome = t.outcomeStoredNotVerified; break;
        case AutomaticOutcome::AbortedNothingStored: outcome = t.outcomeAborted; break;
        }
        if (!r.automatic->reason.isEmpty())
            outcome += QStringLiteral(" (%1)").arg(r.automatic->reason);
        const bool good = r.automatic->outcome == AutomaticOutcome::StoredVerified;
        h += QStringLiteral("<p><b style=\"color:%1\">%2</b></p>")
                 .arg(good ? QStringLiteral("#007000") : QStringLiteral("#c00000"), esc(t.automaticRun.arg(outcome)));
    }
    return h;
}

QByteArray renderPdf(const Record &r, const RecordTexts &t)
{
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    {
        QPdfWriter writer(&buffer);
        writer.setResolution(300);
        writer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(18, 15, 18, 12),
                                         QPageLayout::Millimeter));
        writer.setTitle(r.kind == Kind::Input ? t.titleInput : t.titleOutput);
        writer.setCreator(QStringLiteral("VQ3580V_D V%1").arg(toolVersionDate()));

        QTextDocument doc;
        doc.documentLayout()->setPaintDevice(&writer);
        QFont font(QStringLiteral("Liberation Sans"));
        font.setStyleHint(QFont::SansSerif);
        font.setPointSizeF(10.0);
        doc.setDefaultFont(font);
        doc.setDocumentMargin(0);

        // The history's head at the writing, for a program: the page's text is not one to read
        // back. Kept as XMP metadata, which the PDF holds as plain text.
        if (r.historyHead)
            writer.setDocumentXmpMetadata(historyXmp(r, t));
        // The signature lines close the record; they belong on paper only.
        QString html = recordHtml(r, t);
        html += QStringLiteral("<p><br><br>%1: ______________________________ &nbsp;&nbsp;&nbsp; %2: ________________</p>")
                    .arg(esc(t.signature), esc(t.date));
        // The head on the page, for a reader holding the paper.
        if (r.historyHead)
            html += QStringLiteral("<p><small>%1</small></p>")
                        .arg(esc(t.historyHead.arg(r.historyHead->seq).arg(r.historyHead->hash)));
        doc.setHtml(html);

        const QRect area = writer.pageLayout().paintRectPixels(writer.resolution());
        const qreal footerHeight = writer.resolution() * 0.3; // about 7.6 mm
        const QSizeF body(area.width(), area.height() - footerHeight);
        doc.setPageSize(body);
        const int pages = doc.pageCount();

        QPainter painter(&writer);
        QFont footerFont = font;
        footerFont.setPointSizeF(8.0);
        for (int page = 0; page < pages; ++page) {
            if (page > 0)
                writer.newPage();
            painter.save();
            painter.translate(0, -page * body.height());
            doc.drawContents(&painter, QRectF(QPointF(0, page * body.height()), body));
            painter.restore();
            painter.setFont(footerFont);
            painter.setPen(Qt::darkGray);
            painter.drawText(QRectF(0, area.height() - footerHeight, area.width(), footerHeight),
                             Qt::AlignRight | Qt::AlignBottom,
                             t.footer.arg(toolVersionDate(), baseName(r)).arg(page + 1).arg(pages));
        }
    }
    return buffer.data();
}

} // namespace calrecord
