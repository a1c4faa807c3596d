#include "MBFormat.h"

#include "NumberFormat.h"

#include <QLocale>

QString MBDecimalSeparator()
{
    return QLocale().decimalPoint();
}

QString MBFormatPattern(double value, const char *pattern)
{
    const QByteArray sep = MBDecimalSeparator().toUtf8();
    return QString::fromStdString(
        mbcore::formatPattern(value, pattern, std::string_view(sep.constData(), std::size_t(sep.size()))));
}
