#include "HistoryProblem.h"

namespace history {

QString Problem::text(const QString &language) const
{
    const bool hu = language.compare(QLatin1String("magyar"), Qt::CaseInsensitive) == 0;
    QString t;
    switch (code) {
    case Code::None: return {};
    case Code::Damaged:
        t = hu ? QStringLiteral("A kalibrálási előzmények adatbázisa (%1) sérült, ezért a program nem használja, és nem is "
                                "módosítja. Helyezze át, vagy állítsa vissza mentésből; addig a kalibrálások nem kerülnek "
                                "az előzmények közé (a készülékben és a jegyzőkönyv-fájlokban megvannak).")
               : QStringLiteral("The calibration history database %1 is damaged: it is not used and left exactly as it "
                                "is. Move it away or restore it from a backup; until then calibrations are not added to "
                                "the history (they are in the instrument and in their record files).");
        t = t.arg(where);
        break;
    case Code::ForeignDatabase:
        t = hu ? QStringLiteral("A(z) %1 fájl nem kalibrálási előzményeket tartalmaz, ezért a program nem használja, és "
                                "nem is módosítja. Adjon meg másik fájlt az INI fájl [History] Path kulcsában.")
               : QStringLiteral("The file %1 holds something other than a calibration history: it is not used and left "
                                "as it is. Name another file in the INI file's [History] Path.");
        t = t.arg(where);
        break;
    case Code::NewerSchema:
        t = hu ? QStringLiteral("A kalibrálási előzményeket (%1) a program egy újabb változata írta (%2. séma, ez a változat "
                                "a %3. sémáig ismeri): csak olvasásra van megnyitva, és nem változik. Az új bejegyzések "
                                "nem kerülnek bele; frissítse a programot.")
               : QStringLiteral("The calibration history %1 was written by a newer version of the program (schema %2, "
                                "this version knows up to %3): it is open read-only and left unchanged. New rows are not "
                                "added to it; update the program.");
        t = t.arg(where).arg(version).arg(known);
        break;
    case Code::CannotOpen:
        t = hu ? QStringLiteral("A kalibrálási előzmények (%1) nem nyithatók meg. A kalibrálások a készülékben és a "
                                "jegyzőkönyv-fájlokban megvannak; a program később újra próbálkozik.")
               : QStringLiteral("The calibration history %1 cannot be opened. Calibrations stay in the instrument and "
                                "their record files; the program tries again later.");
        t = t.arg(where);
        break;
    case Code::ServerUnreachable:
        t = hu ? QStringLiteral("Az előzmények kiszolgálója (%1) nem érhető el. A program tovább működik: az új bejegyzések "
                                "helyben várakoznak, és elküldi őket, amint a kiszolgáló újra elérhető.")
               : QStringLiteral("The history server %1 cannot be reached. The tool keeps working: new rows wait on this "
                                "computer and are sent when the server is back.");
        t = t.arg(where);
        break;
    case Code::Busy:
        t = hu ? QStringLiteral("A kalibrálási előzményeket (%1) egy másik program zárolja. A bejegyzés megmarad, és a "
                                "program újra megpróbálja beírni.")
               : QStringLiteral("Another program holds the calibration history %1 locked. The row is kept and written "
                                "when it is free.");
        t = t.arg(where);
        break;
    case Code::ReadOnly:
        t = hu ? QStringLiteral("A kalibrálási előzmények (%1) nem írhatók (a fájl vagy a mappája csak olvasható). A "
                                "bejegyzés megmarad, és a program újra megpróbálja beírni.")
               : QStringLiteral("The calibration history %1 cannot be written (the file or its folder is read-only). "
                                "The row is kept and tried again.");
        t = t.arg(where);
        break;
    case Code::WriteFailed:
        t = hu ? QStringLiteral("Egy bejegyzés nem került be a kalibrálási előzményekbe (%1), például mert megtelt a lemez. "
                                "A kalibrálás a készülékben és a jegyzőkönyv-fájlokban megvan; a bejegyzés megmarad, és a "
                                "program újra megpróbálja beírni.")
               : QStringLiteral("A row could not be written to the calibration history %1 (a full disk, for instance). "
                                "The calibration is in the instrument and its record files; the row is kept and tried "
                                "again.");
        t = t.arg(where);
        break;
    case Code::NotPermitted:
        t = hu ? QStringLiteral("Az előzmények kiszolgálója (%1) ennek a felhasználónak nem engedi az írást, csak az olvasást. "
                                "Az új bejegyzések helyben várakoznak, és a program elküldi őket, amint az írás engedélyezett.")
               : QStringLiteral("The history server %1 lets this user read the history but not write to it. New rows wait "
                                "on this computer and are sent once the user may write.");
        t = t.arg(where);
        break;
    case Code::QueryFailed:
        t = hu ? QStringLiteral("A kalibrálási előzmények (%1) nem olvashatók.")
               : QStringLiteral("The calibration history %1 cannot be read.");
        t = t.arg(where);
        break;
    case Code::NotOpen:
        t = hu ? QStringLiteral("A kalibrálási előzmények nincsenek megnyitva.")
               : QStringLiteral("No calibration history is open.");
        break;
    }
    if (!detail.isEmpty())
        t += QStringLiteral(" (%1)").arg(detail);
    return t;
}

} // namespace history
