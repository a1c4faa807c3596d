/*
 * Lays the digits of a number over a display pattern. The magnitude is rounded once, to as many
 * decimals as the fraction pattern has placeholders, and both halves then work on that text. The
 * integer half is built from right to left and reversed, the fraction half from left to right, and
 * the sign is added last.
 */
#include "NumberFormat.h"

#include <cmath>
#include <cstdio>

namespace mbcore {

namespace {
bool isDigitPlaceholder(char c) { return c == '0' || c == '#'; }
} // namespace

std::string formatPattern(double value, std::string_view pattern, std::string_view decimalSeparator)
{
    const std::size_t dot = pattern.find('.');
    const std::string_view intPattern = pattern.substr(0, dot);
    const std::string_view fracPattern = dot == std::string_view::npos ? std::string_view{} : pattern.substr(dot + 1);

    int decimals = 0;
    for (char c : fracPattern)
        if (isDigitPlaceholder(c))
            ++decimals;

    // Infinity and NaN are shown as zero, since their printed text has no digits to place.
    if (!std::isfinite(value))
        value = 0.0;

    char buf[400];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, std::fabs(value));
    const std::string digits(buf);
    const std::size_t point = digits.find('.');
    const std::string intDigits = digits.substr(0, point);
    std::string fracDigits = point == std::string::npos ? std::string{} : digits.substr(point + 1);

    bool nonZero = false;
    for (char c : digits)
        if (c >= '1' && c <= '9')
            nonZero = true;

    // Integer part, filled from the right.
    std::size_t leftmost = intPattern.size();
    for (std::size_t p = 0; p < intPattern.size(); ++p)
        if (isDigitPlaceholder(intPattern[p])) {
            leftmost = p;
            break;
        }

    std::string reversed;
    long di = long(intDigits.size()) - 1;
    for (long p = long(intPattern.size()) - 1; p >= 0; --p) {
        const char c = intPattern[std::size_t(p)];
        if (isDigitPlaceholder(c)) {
            // '0' pads with zeros; '#' positions show the value's own digits only.
            if (di >= 0)
                reversed.push_back(intDigits[std::size_t(di--)]);
            else if (c == '0')
                reversed.push_back('0');
            // The leftmost placeholder takes all digits still left, so a short pattern never cuts
            // a number: "##0" shows 12345 in full.
            if (std::size_t(p) == leftmost)
                while (di >= 0)
                    reversed.push_back(intDigits[std::size_t(di--)]);
        } else {
            bool zeroLeft = false;
            for (long q = p - 1; q >= 0; --q)
                if (intPattern[std::size_t(q)] == '0')
                    zeroLeft = true;
            // A literal is kept while digits remain, when a '0' further left will still print, or
            // when it stands before the first placeholder. For 1234 in "# ### ##0" the right space
            // is kept, while the left one is reached with no digits left and is dropped, giving "1
            // 234".
            if (di >= 0 || zeroLeft || std::size_t(p) < leftmost)
                reversed.push_back(c);
        }
    }
    std::string out(reversed.rbegin(), reversed.rend());

    // Fraction part: '0' always, '#' only while significant digits follow.
    if (!fracPattern.empty()) {
        std::string frac;
        std::size_t fi = 0;
        std::size_t lastKept = 0;
        for (char c : fracPattern) {
            if (isDigitPlaceholder(c)) {
                const char d = fi < fracDigits.size() ? fracDigits[fi] : '0';
                ++fi;
                frac.push_back(d);
                // For "0.##", 1.5 becomes "50" and is cut to "5"; 1.0 keeps nothing, so the
                // separator is left out too.
                if (c == '0' || d != '0')
                    lastKept = frac.size();
            } else {
                frac.push_back(c);
            }
        }
        frac.resize(lastKept);
        if (!frac.empty()) {
            out.append(decimalSeparator);
            out += frac;
        }
    }

    // A negative value that rounds to zero gets no sign: -0.004 with "0.00" gives "0.00".
    if (value < 0 && nonZero)
        return std::string(1, '-') + out;
    return out;
}

} // namespace mbcore
