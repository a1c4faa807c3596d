// TMB: the operator panel inside the group box (port list, Open/Close, lamps, counters,
// speed figure and graph, baud selection).

#include "MB.h"
#include "MBFormat.h"
#include "PortFollow.h"
#include "PortProbe.h"
#include "TMBPrivate.h"

#include "MBBaud.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFrame>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QResizeEvent>
#include <QSignalBlocker>
#include <QTimer>
#include <QToolButton>

#include <algorithm>

namespace {

QFont panelFont(const char *family, bool fixedPitch)
{
    QFont f(QString::fromLatin1(family));
    f.setStyleHint(fixedPitch ? QFont::TypeWriter : QFont::SansSerif);
    f.setPixelSize(11); // 8 points at 96 dpi: the panel is laid out in pixels
    return f;
}

void setBackground(QWidget *w, const QColor &c)
{
    QPalette p = w->palette();
    if (p.color(QPalette::Window) == c && w->autoFillBackground())
        return;
    p.setColor(QPalette::Window, c);
    w->setPalette(p);
    w->setAutoFillBackground(true);
}

// A field of the panel: plain text at a fixed place and size, one line, no margin.
template <typename Label>
Label *placeField(QWidget *parent, const char *name, int x, int y, int w, int h, const char *text,
                  const QFont &font, Qt::Alignment align)
{
    auto *l = new Label(QString::fromLatin1(text), parent);
    l->setObjectName(QString::fromLatin1(name));
    l->setTextFormat(Qt::PlainText); // no rich-text guess at every refresh
    // A fixed size: a new text then needs no new layout of the panel (no layout request).
    l->move(x, y);
    l->setFixedSize(w, h);
    l->setFont(font);
    l->setAlignment(align | Qt::AlignVCenter);
    l->setMargin(0);
    l->setIndent(0);
    return l;
}

QLabel *makeLabel(QWidget *parent, const char *name, int x, int y, int w, int h, const char *text,
                  const QFont &font, Qt::Alignment align, bool opaque)
{
    QLabel *l = placeField<QLabel>(parent, name, x, y, w, h, text, font, align);
    if (opaque)
        setBackground(l, tmb::btnFace());
    return l;
}

MBLamp *makeLamp(QWidget *parent, const char *name, int x, int y, const char *text, const QFont &font)
{
    MBLamp *l = placeField<MBLamp>(parent, name, x, y, 8, 13, text, font, Qt::AlignLeft);
    l->setAttribute(Qt::WA_OpaquePaintEvent);
    l->setBackground(tmb::btnFace());
    return l;
}

// The caption's place on the frame line: 7 pixels in, with 2 pixels of gap on either side.
constexpr int kCaptionLeft = 7;
constexpr int kCaptionPadding = 2;

} // namespace

void MBFastLabel::changeEvent(QEvent *e)
{
    if (e->type() == QEvent::FontChange) {
        fontValid_ = false;
        layoutValid_ = false;
    }
    QLabel::changeEvent(e);
}

void MBFastLabel::layOut()
{
    if (!fontValid_) {
        rawFont_ = QRawFont::fromFont(font());
        ascent_ = fontMetrics().ascent();
        lineHeight_ = fontMetrics().height();
        fontValid_ = true;
        layoutValid_ = false;
    }
    const QString current = text();
    if (layoutValid_ && current == laidOut_)
        return;
    laidOut_ = current;
    layoutValid_ = true;
    useGlyphs_ = rawFont_.isValid();
    for (QChar c : current)
        useGlyphs_ = useGlyphs_ && c.unicode() >= 0x20 && c.unicode() < 0x7F;
    QList<quint32> indexes;
    if (useGlyphs_) {
        indexes = rawFont_.glyphIndexesForString(current);
        for (quint32 index : indexes)
            useGlyphs_ = useGlyphs_ && index != 0; // a character the font lacks: let Qt find one
    }
    if (!useGlyphs_) {
        fallback_.setTextFormat(Qt::PlainText);
        fallback_.setText(current);
        fallback_.prepare(QTransform(), font());
        width_ = fallback_.size().width();
        return;
    }
    const QList<QPointF> advances = rawFont_.advancesForGlyphIndexes(indexes);
    QList<QPointF> positions;
    positions.reserve(advances.size());
    qreal x = 0;
    for (const QPointF &advance : advances) {
        positions.append(QPointF(x, 0));
        x += advance.x();
    }
    width_ = x;
    glyphs_.setRawFont(rawFont_);
    glyphs_.setGlyphIndexes(indexes);
    glyphs_.setPositions(positions);
}

void MBFastLabel::drawText(QPainter &painter)
{
    layOut();
    const Qt::Alignment align = alignment();
    qreal x = 0;
    if (align & Qt::AlignRight)
        x = width() - width_;
    else if (align & Qt::AlignHCenter)
        x = (width() - width_) / 2;
    const int top = (height() - lineHeight_) / 2;
    painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, foregroundRole()));
    if (useGlyphs_) {
        painter.drawGlyphRun(QPointF(x, top + ascent_), glyphs_);
    } else {
        painter.setFont(font());
        painter.drawStaticText(QPointF(x, top), fallback_);
    }
}

void MBFastLabel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    drawText(painter);
}

void MBLamp::dropLooks()
{
    for (Look &look : looks_)
        look.pixmap = QPixmap();
}

void MBLamp::changeEvent(QEvent *e)
{
    dropLooks(); // font, palette or state: drawn anew
    MBFastLabel::changeEvent(e);
}

void MBLamp::resizeEvent(QResizeEvent *e)
{
    dropLooks();
    MBFastLabel::resizeEvent(e);
}

void MBLamp::paintEvent(QPaintEvent *)
{
    const QString current = text();
    std::size_t i = 0;
    while (i < looks_.size()
           && (looks_[i].pixmap.isNull() || looks_[i].colour != colour_ || looks_[i].text != current))
        ++i;
    if (i == looks_.size()) {
        i = 1 - lastLook_; // the look drawn longest ago makes room
        const qreal ratio = devicePixelRatioF();
        QPixmap pixmap(size() * ratio);
        pixmap.setDevicePixelRatio(ratio);
        pixmap.fill(colour_);
        QPainter painter(&pixmap);
        drawText(painter);
        painter.end();
        looks_[i] = {colour_, current, pixmap};
    }
    lastLook_ = i;
    QPainter painter(this);
    painter.drawPixmap(0, 0, looks_[i].pixmap);
}

void TMB::CreatePanel()
{
    Panel &p = *ui_;
    // The panel is laid out in pixels: its text keeps the size (8 points at 96 dpi) it was drawn for,
    // in a narrow sans-serif like the system font of the original layout.
    setFont(panelFont("Arial", false));
    const QFont courier = panelFont("Courier New", true);
    const QFont arial = panelFont("Arial", false);
    const Qt::Alignment left = Qt::AlignLeft;
    const Qt::Alignment right = Qt::AlignRight;
    const Qt::Alignment centre = Qt::AlignHCenter;

    p.txLamp = makeLamp(this, "TxLamp", 4, 13, "T", courier);
    p.sentId = makeLabel(this, "SentId", 12, 13, 28, 13, "---", courier, left, false);
    p.txCount = makeLabel(this, "TxCount", 43, 13, 21, 13, "0", courier, right, false);
    p.txCounter = placeField<MBFastLabel>(this, "TxCounter", 68, 13, 85, 13, "0 F", arial, right);
    p.rxLamp = makeLamp(this, "RxLamp", 4, 26, "R", courier);
    p.receivedId = makeLabel(this, "ReceivedId", 12, 26, 28, 13, "---", courier, left, false);
    p.rxCount = makeLabel(this, "RxCount", 43, 26, 21, 13, "0", courier, right, false);
    p.rxCounter = placeField<MBFastLabel>(this, "RxCounter", 68, 26, 85, 13, "0 F", arial, right);
    // The counters change with every frame. Filled with the box's own background they look the
    // same as transparent ones, but a new count no longer repaints the box and the window below.
    for (QLabel *counter : {p.txCounter, p.rxCounter})
        counter->setAutoFillBackground(true);
    p.speedField = makeLabel(this, "SpeedField", 5, 40, 30, 15, "0", font(), left, false);
    p.speedField->setMinimumSize(0, 0); // sized to its text
    p.speedField->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    p.speedField->adjustSize();
    p.tryDisplay = makeLabel(this, "TryDisplay", 131, 40, 24, 13, "", courier, left, false);
    p.tryDisplay->hide();

    p.portList = new QListWidget(this);
    p.portList->setObjectName(QStringLiteral("PortList"));
    p.portList->setGeometry(5, 56, 88, 44);
    p.portList->setFont(arial);
    p.portList->setUniformItemSizes(true);
    p.portList->setSelectionMode(QAbstractItemView::SingleSelection);
    // Long device paths keep their distinctive end visible ("/tmp/…/port", "/dev/ttyUSB10").
    p.portList->setTextElideMode(Qt::ElideMiddle);
    connect(p.portList, &QListWidget::currentRowChanged, this, &TMB::SelectPort);
    InstallPortEntryLook();

    p.openPanel = new QFrame(this);
    p.openPanel->setObjectName(QStringLiteral("OpenStatePanel"));
    p.openPanel->setGeometry(5, 56, 88, 44);
    p.openPanel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    p.openPanel->setLineWidth(1);
    p.openPanel->setFont(arial);
    p.openPanel->hide();
    p.portName = makeLabel(p.openPanel, "PortName", 2, 0, 84, 13, "", arial, centre, false);
    p.repeatText = makeLabel(p.openPanel, "RepeatText", 2, 11, 84, 13, "", arial, centre, false);
    p.speedGraph = new QLabel(p.openPanel);
    p.speedGraph->setObjectName(QStringLiteral("SpeedGraph"));
    p.speedGraph->move(1, 24);
    p.speedGraph->setFixedSize(MBSpeedGraph::W, MBSpeedGraph::H); // a new picture asks for no layout
    p.speedGraph->setPixmap(QPixmap::fromImage(p.graph.image()));

    p.statusLamp = new QFrame(this);
    p.statusLamp->setObjectName(QStringLiteral("StatusLamp"));
    p.statusLamp->setGeometry(97, 56, 55, 21);
    p.statusLamp->setFrameStyle(QFrame::Box | QFrame::Plain);
    p.statusLamp->setLineWidth(1);
    {
        QPalette pal = p.statusLamp->palette();
        pal.setColor(QPalette::WindowText, Qt::black);
        p.statusLamp->setPalette(pal);
    }
    setBackground(p.statusLamp, tmb::btnFace());

    p.openButton = new QToolButton(this);
    p.openButton->setObjectName(QStringLiteral("OpenButton"));
    p.openButton->setGeometry(99, 58, 51, 17);
    p.openButton->setText(QStringLiteral("Open"));
    p.openButton->setCheckable(true);
    p.openButton->setEnabled(false);
    p.openButton->setFont(font());
    connect(p.openButton, &QToolButton::clicked, this, &TMB::OpenCloseClick);

    p.refreshButton = new QPushButton(QStringLiteral("Ref"), this);
    p.refreshButton->setObjectName(QStringLiteral("RefreshButton"));
    p.refreshButton->setGeometry(97, 81, 28, 19);
    p.refreshButton->setToolTip(QStringLiteral("Refresh list"));
    p.refreshButton->setFont(font());
    connect(p.refreshButton, &QPushButton::clicked, this, &TMB::RefreshPortList);

    p.clearButton = new QPushButton(QStringLiteral("C"), this);
    p.clearButton->setObjectName(QStringLiteral("ClearButton"));
    p.clearButton->setGeometry(128, 81, 23, 19);
    p.clearButton->setToolTip(QStringLiteral("Clear all counters"));
    p.clearButton->setFont(font());
    connect(p.clearButton, &QPushButton::clicked, this, &TMB::ClearAllCounters);

    p.statusLine = makeLabel(this, "StatusLine", 2, 103, 149, 13, "Last status: Closed Port", arial, centre, true);
    p.baudLabel = makeLabel(this, "BaudLabel", 5, 115, 143, 15, "", font(), centre, false);
    p.baudLabel->hide();
    p.baudList = new QComboBox(this);
    p.baudList->setObjectName(QStringLiteral("BaudList"));
    p.baudList->setGeometry(5, 119, 144, 25);
    p.baudList->hide();
    connect(p.baudList, &QComboBox::activated, this, &TMB::BaudListSelect);
    p.historyLine = makeLabel(this, "HistoryLine", 6, 129, 145, 13, "", arial, right, false);

    lampClock_->start();
    txLampTimer_->callOnTimeout(this, [this] { LampTimeout(txLampTimer_, ui_->txLamp, txLitUntil_); });
    rxLampTimer_->callOnTimeout(this, [this] { LampTimeout(rxLampTimer_, ui_->rxLamp, rxLitUntil_); });

    resize(157, 145);
    setMinimumSize(157, 145);
    setMaximumSize(157, 145);
}

// --- port list and open/close -------------------------------------------------------------

void TMB::RefreshPortList()
{
    Panel &p = *ui_;
    if (!p.refreshButton->isEnabled() || refreshing_)
        return;
    refreshing_ = true;
    QFont f = p.refreshButton->font();
    f.setBold(false);
    p.refreshButton->setFont(f);
    p.refreshButton->setEnabled(false);
    p.openButton->setEnabled(false);
    QApplication::setOverrideCursor(Qt::WaitCursor);

    // One look at the system's devices serves the probe and the watch that follows the list.
    const QList<MBSystemPort> system = MBSystemPortList();
    const MBPortListState next = MBRefreshPorts(PortListState(), MBListPorts(system));
    ShowPortEntries(next);

    p.refreshButton->setEnabled(true);
    p.openButton->setEnabled(!next.ports.isEmpty());
    QApplication::restoreOverrideCursor();
    refreshing_ = false;
    PortListRefreshed(system);
}

void TMB::SelectPort(int row)
{
    if (refreshing_ || row < 0)
        return;
    QListWidgetItem *item = ui_->portList->item(row);
    if (!item)
        return;
    const QString picked = EntryPort(item);
    const MBPortListState now = PortListState();
    const MBPortListState next = MBPickPort(now, picked);
    if (next.ports != now.ports)
        ShowPortEntries(next); // the held entry of a port no longer waited for goes
    else
        ShowPortState(next);
    RememberPort(picked, true);
}

void TMB::OpenCloseClick()
{
    Panel &p = *ui_;
    if (inOpenClose_) {
        // A handler of an event raised from here clicked again: undo the toggle, the running
        // sequence decides the button's state.
        const QSignalBlocker block(p.openButton);
        p.openButton->setChecked(openTarget_);
        return;
    }
    inOpenClose_ = true;
    openTarget_ = p.openButton->isChecked();
    const bool wasOpen = engine_->MBPortOpen();
    if (p.openButton->isChecked()) {
        ShowPortOpening();
        p.openButton->setText(QStringLiteral("Close"));
        // The reason of a failed open is not shown: the red lamp says it.
        if (engine_->OpenTransport(nullptr)) {
            engine_->setMBThereWasOpenEvent(true);
            RememberOpenedPort();
            speedTimer_->start();
            engine_->TakeSpeedCount();
        } else {
            {
                const QSignalBlocker block(p.openButton);
                p.openButton->setChecked(false);
            }
            p.openButton->setText(QStringLiteral("Open"));
            ShowPortClosed();
            engine_->CloseTransport();
            SetStatusLamp(tmb::red());
            inOpenClose_ = false;
            RefreshPortList();
            return;
        }
    } else {
        ShowPortClosed();
        p.openButton->setText(QStringLiteral("Open"));
        engine_->CloseTransport();
    }
    UpdateTryVisibility();
    inOpenClose_ = false;
    if (engine_->MBPortOpen() != wasOpen)
        emit OnMBPortOpenedOrClosed(engine_->MBPortOpen());
}

void TMB::ShowPortOpening()
{
    Panel &p = *ui_;
    StopPortWatch();
    p.refreshButton->setEnabled(false);
    p.portList->setEnabled(false);
    SetStatusLamp(tmb::green());
    if (QListWidgetItem *item = p.portList->currentItem())
        engine_->setPort(EntryPort(item));
    // Device paths are often longer than the field: keep both ends readable ("/dev/…/ttyUSB0")
    // and the full name in the tooltip.
    const QString port = engine_->Port();
    p.portName->setText(p.portName->fontMetrics().elidedText(port, Qt::ElideMiddle, p.portName->width()));
    p.portName->setToolTip(port);
    // The state for the mode, MBPortOpen (the panel follows it in ShowOpenState) and the status.
    engine_->OpenSequence();
}

void TMB::ShowPortClosed()
{
    Panel &p = *ui_;
    p.refreshButton->setEnabled(true);
    p.portList->setEnabled(true);
    // MBPortOpen, the indicators, the busy flag and the status; the panel follows the closed
    // state (ShowOpenState) before a transaction cut short by the close ends with its event.
    engine_->CloseSequence();
}

void TMB::ShowOpenState(bool open)
{
    if (!open) {
        UpdateSpeedText();
        UpdatePanelVisibility();
        StartPortWatch();
        return;
    }
    UpdatePanelVisibility();
}

void TMB::MBClose()
{
    if (!engine_->MBPortOpen())
        return;
    if (inOpenClose_) {
        // Called from a handler of the running open/close sequence: finish it first.
        QMetaObject::invokeMethod(this, &TMB::MBClose, Qt::QueuedConnection);
        return;
    }
    {
        const QSignalBlocker block(ui_->openButton);
        ui_->openButton->setChecked(false);
    }
    OpenCloseClick();
}

// --- periodic work --------------------------------------------------------------------------

void TMB::SpeedTick()
{
    if (firstTick_) {
        StartupSetup();
        return;
    }
    const quint16 count = engine_->TakeSpeedCount();
    speed_ = engine_->MBPortOpen() ? count : 0;
    UpdateSpeedText();
    if (engine_->MBPortOpen())
        DrawSpeedGraph();
}

void TMB::StartupSetup()
{
    Panel &p = *ui_;
    firstTick_ = false;
    {
        const QSignalBlocker block(p.baudList);
        p.baudList->clear();
        for (int i = 0; i <= int(baud921600); ++i)
            p.baudList->addItem(MBBaudText(TMBBaud(i)));
    }
    setMBBaud(MBBaud());
    if (!refreshListOnStartup_) {
        QFont f = p.refreshButton->font();
        f.setBold(true);
        p.refreshButton->setFont(f);
    } else {
        RefreshPortList();
    }
    if (!engine_->MBPortOpen())
        p.refreshButton->setEnabled(true);
    UpdatePanelVisibility();
    engine_->ClearRepeatDisplay();
    p.graph.clearHistory();
    p.speedGraph->setPixmap(QPixmap::fromImage(p.graph.image()));
    ClearAllCounters();
    ApplyModeTexts();
    UpdateTryVisibility();
}

void TMB::BaudListSelect(int index)
{
    if (index < 0 || index > int(baud921600))
        return;
    engine_->setMBBaud(TMBBaud(index));
    UpdateBaudLabel();
}

void TMB::UpdateBaudLabel()
{
    ui_->baudLabel->setText(MBFormatPattern(engine_->lineRate(), "# ### ##0") + QStringLiteral(" bits / second"));
}

void TMB::UpdatePanelVisibility()
{
    Panel &p = *ui_;
    const bool open = engine_->MBPortOpen();
    const bool baudList = baudEditVisible_ && !open;
    p.baudList->setVisible(baudList);
    p.baudLabel->setVisible(!baudList);
    p.portList->setVisible(!open);
    p.openPanel->setVisible(open);
}

void TMB::ClearAllCounters()
{
    engine_->ClearFrameCounters();
    engine_->ResetIndicators();
    speedMin_ = speed_;
    speedMax_ = speed_;
    UpdateSpeedText();
    speedTimer_->start();
    engine_->TakeSpeedCount();
    engine_->ClearRepeatDisplay();
    ui_->graph.clearHistory();
    ui_->speedGraph->setPixmap(QPixmap::fromImage(ui_->graph.image()));
}

void TMB::UpdateSpeedText()
{
    auto fmt = [](quint32 v) {
        return v >= 1000 ? MBFormatPattern(v / 1000.0, "0.0") + QLatin1Char('k') : MBFormatPattern(v, "0");
    };
    if (engine_->MBPortOpen()) {
        speedMin_ = std::min(speedMin_, speed_);
        speedMax_ = std::max(speedMax_, speed_);
    }
    QString text = fmt(speed_) + QLatin1String(speedUnit_) + QStringLiteral(" [") + fmt(speedMin_);
    if (speedMin_ != speedMax_)
        text += QLatin1Char('-') + fmt(speedMax_);
    text += QLatin1Char(']');
    ui_->speedField->setText(text);
    ui_->speedField->adjustSize();
}

void TMB::DrawSpeedGraph()
{
    ui_->graph.push(speed_, speedMax_);
    ui_->speedGraph->setPixmap(QPixmap::fromImage(ui_->graph.image()));
}

// Each flash keeps the lamp lit for 50 ms from now. A lamp's own timer is armed a little later
// than that: when the program wakes up about then anyway to light the other lamp (a host that
// sends its next request 50 ms after an answer does), that wake-up puts it out as well, and
// the lamps cost no wake-up of their own.
constexpr qint64 kLampSlackMs = 3;
void TMB::FlashTx()
{
    const qint64 now = lampClock_->elapsed();
    txLitUntil_ = now + 50;
    ui_->txLamp->setBackground(tmb::orange());
    if (!txLampTimer_->isActive())
        txLampTimer_->start(int(50 + kLampSlackMs));
    SettleLamp(rxLampTimer_, ui_->rxLamp, rxLitUntil_, now);
}

void TMB::FlashRx()
{
    const qint64 now = lampClock_->elapsed();
    rxLitUntil_ = now + 50;
    ui_->rxLamp->setBackground(tmb::orange());
    if (!rxLampTimer_->isActive())
        rxLampTimer_->start(int(50 + kLampSlackMs));
    SettleLamp(txLampTimer_, ui_->txLamp, txLitUntil_, now);
}

void TMB::SettleLamp(QTimer *timer, MBLamp *lamp, qint64 litUntil, qint64 now)
{
    if (timer->isActive() && litUntil - now <= kLampSlackMs) {
        timer->stop();
        lamp->setBackground(tmb::btnFace());
    }
}

void TMB::LampTimeout(QTimer *timer, MBLamp *lamp, qint64 litUntil)
{
    // Flashed again since the timer was armed: keep it lit for the rest. A remainder of a few
    // milliseconds is not worth another wake-up: the bytes of one frame are written within a
    // millisecond or two of the first flash.
    const qint64 left = litUntil - lampClock_->elapsed();
    if (left > kLampSlackMs) {
        timer->start(int(left));
        return;
    }
    timer->stop();
    lamp->setBackground(tmb::btnFace(), true);
}

void TMB::TxLampOff()
{
    txLampTimer_->stop();
    ui_->txLamp->setBackground(tmb::btnFace());
}

void TMB::ShowIndicatorsReset()
{
    txLampTimer_->stop();
    rxLampTimer_->stop();
    ui_->txLamp->setBackground(tmb::btnFace());
    ui_->rxLamp->setBackground(tmb::btnFace());
    ui_->tryDisplay->setText(QStringLiteral("0/0"));
    ui_->shownTry = 0;
    ui_->shownTryMax = 0;
    setBackground(ui_->statusLine, tmb::btnFace());
    shownStatusValid_ = false;
    if (!engine_->MBPortOpen())
        SetStatusLamp(tmb::btnFace());
}

void TMB::SetStatusLamp(const QColor &c)
{
    setBackground(ui_->statusLamp, c);
}

// --- texts the engine refreshes ----------------------------------------------------------

void TMB::ApplyModeTexts()
{
    static const char *const prefixes[] = {"Master ",     "Slave ",     "ASCII Master ", "ASCII Slave ",
                                           "Diagnostic ", "Byte Mode ", "String Mode "};
    const TMBMode mode = engine_->MBMode();
    setTitle(QLatin1String(prefixes[mode]) + QStringLiteral("v") + MBFormatPattern(kMBVersionYear, "0000") +
             QLatin1Char('.') + MBFormatPattern(kMBVersionMonth, "00") + QLatin1Char('.') +
             MBFormatPattern(kMBVersionDay, "00") + QLatin1Char('.'));
    if (mode == modeByte) {
        frameUnit_ = " B";
        speedUnit_ = " Bytes / sec";
    } else if (mode == modeString) {
        frameUnit_ = " S";
        speedUnit_ = " string / sec";
    } else {
        frameUnit_ = " F";
        speedUnit_ = " frames / sec";
    }
    ui_->tryEnabled = mode == modeMaster || mode == modeASCIIMaster;
    UpdateTryVisibility();
}

void TMB::UpdateTryVisibility()
{
    ui_->tryDisplay->setVisible(ui_->tryEnabled && engine_->MBPortOpen());
}

void TMB::UpdateTryDisplay()
{
    // Every transaction sets the try number, mostly to the value already shown.
    Panel &p = *ui_;
    const int tryNumber = engine_->MBMasterTryNumber();
    const int tryNumberMax = engine_->MBMasterTryNumberMax();
    if (p.shownTry == tryNumber && p.shownTryMax == tryNumberMax)
        return;
    p.shownTry = tryNumber;
    p.shownTryMax = tryNumberMax;
    p.tryDisplay->setText(QString::number(tryNumber) + QLatin1Char('/') + QString::number(tryNumberMax));
}

void TMB::UpdateFrameCounters()
{
    // The unit carries its own leading blank: "1 234 F", as the counters read after construction.
    // Only a counter whose value or unit changed is formatted again.
    Panel &p = *ui_;
    const quint32 txFrames = engine_->MBNumberOfTxFrames();
    const quint32 rxFrames = engine_->MBNumberOfRxFrames();
    const bool unitChanged = p.shownUnit != frameUnit_;
    p.shownUnit = frameUnit_;
    if (unitChanged || p.shownTxFrames != txFrames) {
        p.shownTxFrames = txFrames;
        p.txCounter->setText(MBFormatCount(txFrames) + QLatin1String(frameUnit_));
    }
    if (unitChanged || p.shownRxFrames != rxFrames) {
        p.shownRxFrames = rxFrames;
        p.rxCounter->setText(MBFormatCount(rxFrames) + QLatin1String(frameUnit_));
    }
}

void TMB::UpdateStatusLine()
{
    const TMBStatus status = engine_->status_;
    const quint8 code = engine_->statusCode_;
    if (shownStatusValid_ && shownStatus_ == status && shownStatusCode_ == code)
        return;
    shownStatusValid_ = true;
    shownStatus_ = status;
    shownStatusCode_ = code;
    ui_->statusLine->setText(QStringLiteral("Last status: ") + engine_->statusString_);
    const QColor c = status == stSlaveError ? tmb::orange() : status == stTimeOut ? tmb::red() : tmb::btnFace();
    setBackground(ui_->statusLine, c);
}

// The per-frame fields are formatted only when their value changes.
void TMB::ShowSentId(quint8 id)
{
    if (ui_->shownSentId == id)
        return;
    ui_->shownSentId = id;
    ui_->sentId->setText(MBFormatPattern(id, "000"));
}

void TMB::ShowReceivedId(int id)
{
    ui_->receivedId->setText(id < 0 ? QStringLiteral("---") : MBFormatPattern(id, "000"));
}

void TMB::ShowRepeatDisplay(const QString &text, const QString &history)
{
    ui_->repeatText->setText(text);
    ui_->historyLine->setText(history);
}

void TMB::ShowTxCount(quint16 n)
{
    if (ui_->shownTxCount == n)
        return;
    ui_->shownTxCount = n;
    ui_->txCount->setText(n > 999 ? QStringLiteral(">1k") : QString::number(n));
}

void TMB::ShowRxCount(quint16 n)
{
    if (ui_->shownRxCount == n)
        return;
    ui_->shownRxCount = n;
    ui_->rxCount->setText(n > 999 ? QStringLiteral(">1k") : QString::number(n));
}

void TMB::paintEvent(QPaintEvent *event)
{
    // The fields sit at fixed places counted from the box's top left, the first row at y = 13.
    // The frame and its caption are therefore drawn here, the same in every host and style:
    // the caption at the top, the frame's top line through its middle, above the first row
    // (a style's own group box puts the line under the caption, through that row).
    QPainter p(this);
    const QFontMetrics fm = fontMetrics();
    const int lineY = fm.height() / 2;
    const QString caption = title();
    const int textX = kCaptionLeft + kCaptionPadding;
    const int textW = caption.isEmpty() ? 0 : fm.horizontalAdvance(caption);
    QRegion frameArea(rect());
    if (textW > 0)
        frameArea -= QRect(kCaptionLeft, 0, textW + 2 * kCaptionPadding, fm.height());
    p.setClipRegion(frameArea);
    p.setPen(palette().color(QPalette::Mid));
    p.drawRect(0, lineY, width() - 1, height() - 1 - lineY);
    p.setClipping(false);
    // A field that changes repaints the box beneath it: the caption is laid out only when its
    // own place is to be painted.
    const QRect captionRect(textX, 0, textW, fm.height());
    if (textW > 0 && event->region().intersects(captionRect)) {
        p.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
        p.drawText(captionRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, caption);
    }
}

void TMB::resizeEvent(QResizeEvent *event)
{
    QGroupBox::resizeEvent(event);
    // The frame counters are right-justified up to x = 153, which suits the component's own
    // 157-pixel width; a host that stores a narrower box (the main window uses 153) would have
    // the unit letter drawn on the frame. Their right edge stays a few pixels inside instead.
    if (!ui_)
        return;
    const int counterWidth = std::clamp(width() - 68 - 4, 0, 85);
    for (QLabel *l : {ui_->txCounter, ui_->rxCounter})
        if (l)
            l->setFixedWidth(counterWidth);
}
