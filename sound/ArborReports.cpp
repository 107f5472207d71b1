/*
 * Connects each player report signal to its matching arbor slot with a queued connection. It stops
 * at the first connection that fails and then removes every connection from the player to the
 * arbor.
 */
#include "sound/ArborReports.h"

#include "model/Arbor.h"
#include "sound/PdPlayer.h"

#include <QDebug>
#include <QMetaType>

bool connectPlayerReports(PdPlayer* player, Arbor* arbor)
{
    // Queued connections copy their arguments, so ArborRatio must be registered under this name.
    qRegisterMetaType<ArborRatio>("ArborRatio");
    struct Connection
    {
        const char* signal;
        const char* slot;
    };
    const Connection connections[] = {
        {SIGNAL(noteToggled(ArborRatio,bool)), SLOT(onNoteToggled(ArborRatio,bool))},
        {SIGNAL(nodeSelected(ArborRatio,bool)), SLOT(onNodeSelected(ArborRatio,bool))},
        {SIGNAL(nodeHold(ArborRatio,bool)), SLOT(onNodeHold(ArborRatio,bool))},
        {SIGNAL(nodeAltered(ArborRatio,bool)), SLOT(onNodeAltered(ArborRatio,bool))},
        {SIGNAL(transposed(ArborRatio,int)), SLOT(onTransposed(ArborRatio,int))},
        {SIGNAL(baseFrequencyChanged(float)), SLOT(onBaseFrequencyChanged(float))},
        {SIGNAL(primeEnabledToggled(int,bool)), SLOT(onPrimeEnabledToggled(int,bool))},
        {SIGNAL(removeNodeInStack(ArborRatio)), SLOT(onRemoveNodeInStack(ArborRatio))},
        {SIGNAL(nodesRecalled()), SLOT(afterMemoryRecall())},
    };
    for (const Connection& connection : connections) {
        if (!QObject::connect(player, connection.signal, arbor, connection.slot, Qt::QueuedConnection)) {
            // SIGNAL() puts a code character before the signature; the + 1 skips it.
            qCritical() << QString("Couldn't connect the player's %1 to the arbor.").arg(connection.signal + 1);
            // This removes all player-to-arbor connections, also those made before this call.
            QObject::disconnect(player, nullptr, arbor, nullptr);
            return false;
        }
    }
    return true;
}
