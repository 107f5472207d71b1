/*
 * Registers the compiled-in resources once, however often it is called.
 */
#include "resources/Resources.h"

#include <QtGlobal>

void initMeloriaResources()
{
    static const bool registered = [] {
        Q_INIT_RESOURCE(meloria);
        return true;
    }();
    Q_UNUSED(registered);
}
