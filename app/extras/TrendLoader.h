#pragma once

// Finds and loads the trend module (TrendModule.h) the first time it is asked for, and feeds it
// from the window's TrendBuffer.
//
// The module is looked for beside the program (a build tree) and where the package installs it
// relative to the program (<prefix>/bin/VQ3580V_D and <prefix>/<libdir>/vq3580-tool/), so an
// installed tree can be moved as a whole.

#include "TrendBuffer.h"
#include "TrendModule.h"

#include <QString>
#include <QStringList>

#include <utility>

namespace trendloader {

// The file name of the module.
QString moduleFileName();
// Where it is looked for, first found first taken, for a program at programDir.
QStringList candidates(const QString &programDir);

// Loads the module from the first of its candidate files that exists, at the first call.
class Loader
{
public:
    explicit Loader(QStringList candidates) : m_candidates(std::move(candidates)) {}
    // The module; nullptr when it cannot be loaded, with the reason (the places tried, or what
    // the loader said) in *error. A module once loaded stays loaded to the end of the program:
    // its windows and their code live in it.
    trend::Module *module(QString *error = nullptr);

private:
    QStringList m_candidates;
    trend::Module *m_module = nullptr;
    QString m_error;
    bool m_tried = false;
};

// The program's loader: the candidates beside the program, or the file set below.
trend::Module *module(QString *error = nullptr);
// Loads the program's module from this file instead of looking for it (tests and benchmarks,
// which run outside the program's folder); before the first module() call.
void setModuleFile(const QString &path);

// A TrendBuffer as the trend sees it.
class BufferSource : public trend::Source
{
public:
    explicit BufferSource(TrendBuffer &buffer) : m_buffer(buffer) {}
    QList<QPointF> points(Series series, qint64 from, qint64 to, int buckets) const override
    {
        return m_buffer.points(series == Input ? TrendBuffer::Input : TrendBuffer::Output, from, to, buckets);
    }
    QString unit(Series series) const override
    {
        return series == Input ? m_buffer.inputUnit() : m_buffer.outputUnit();
    }
    void clear() override { m_buffer.clear(); }

private:
    TrendBuffer &m_buffer;
};

} // namespace trendloader
