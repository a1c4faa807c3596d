#pragma once

// The communication component's enumerations and its transport error, shared by the headless
// engine (MBEngine.h) and the panel component built on it (MB.h). Qt Core only.

#include <QMetaType>

#include <cstdint>
#include <stdexcept>

enum TMBMode : uint8_t {
    modeMaster,
    modeSlave,
    modeASCIIMaster,
    modeASCIISlave,
    modeDiagnostic,
    modeByte,
    modeString,
};

enum TMBStatus : uint8_t {
    stOK,
    stSlaveError,
    stTimeOut,
    stClosedPort,
};

enum TMBStatusNow : uint8_t {
    stnReady,
    stnSending,
    stnWaitingForAnswer,
    stnReceiving,
    stnPortError,
    stnTimeOut,
    stnWaitingForCommand,
    stnReceivedCommand,
};

enum TMBBaud : uint8_t {
    baud000075,
    baud000110,
    baud000134,
    baud000150,
    baud000300,
    baud000600,
    baud001200,
    baud001800,
    baud002400,
    baud004800,
    baud007200,
    baud009600,
    baud014400,
    baud019200,
    baud038400,
    baud057600,
    baud115200,
    baud128000,
    baud230400,
    baud460800,
    baud921600,
};

Q_DECLARE_METATYPE(TMBMode)
Q_DECLARE_METATYPE(TMBStatus)
Q_DECLARE_METATYPE(TMBStatusNow)
Q_DECLARE_METATYPE(TMBBaud)

// A port that cannot be opened. The engine reports it as a failed open with this text
// ("TMB : cannot open " + port + CR + the system's reason); the class is kept for hosts that
// report the same failure by throwing.
class EComError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// The component's version date: answered by the identify commands, shown in the panel's caption.
inline constexpr quint16 kMBVersionYear = 2016;
inline constexpr quint8 kMBVersionMonth = 10;
inline constexpr quint8 kMBVersionDay = 11;
