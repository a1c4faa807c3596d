#pragma once

// Texts of the window's additions (menus, trend, settings file dialogs, recorder) in the two
// languages of the window; they follow its language buttons. Messages that come from the files
// themselves (a bad line, a disk error) stay as the data layer words them.

#include "Language.h"

#include <QString>

struct ExtrasTexts : language::Texts<ExtrasTexts> {
    QString menuFile, actionSaveSettings, actionLoadSettings;
    QString menuView, actionTrend;
    QString menuRecord, actionStartRecording, actionStopRecording;
    QString settingsFilter, csvFilter;
    QString settingsTitle, commentPrompt;
    QString noInstrument;
    QString writeTitle, fileLine, savedLine, commentLine, columnSetting, columnInstrument, columnFile, noDifferences;
    QString buttonWrite, buttonLoad, buttonCancel;
    QString writeVerified, writeDiffers, writeNotConfirmed;
    QString recordTitle, recording, recordingStopped, recordStoppedMessage;
    // The recording stopped before its first row (an earlier file of that name is unchanged), or
    // after rows that are no longer in the file's place (the file or its folder went away).
    QString recordStoppedNoRows, recordStoppedFileGone;
    QString trendTitle, trendInput, trendOutput, trendTime, trendSpan, trendMinutes, trendClear, trendUncalibrated;
    QString trendUnavailable;   // the trend's module could not be loaded: %1 says why

    static ExtrasTexts english();
    static ExtrasTexts magyar();
};
