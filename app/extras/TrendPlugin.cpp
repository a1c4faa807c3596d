// The trend module's entry: makes trend windows for the program that loaded it.

#include "TrendModule.h"
#include "TrendWindow.h"

#include <QObject>

class TrendPlugin : public QObject, public trend::Module
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID VQ3580_TREND_MODULE_IID)
    Q_INTERFACES(trend::Module)
public:
    trend::View *createView(trend::Source *source, QWidget *parent) override
    {
        return new TrendWindow(source, parent);
    }
};

#include "TrendPlugin.moc"
