#pragma once
// The items of delivery: Transformers that share an output folder (paths compared as everywhere in
// the suite, foundation/file_related.h SamePath) form one item, in the order of their first
// Transformer; the item's text is their display names joined with " / ". The settings page and
// the delivery dialog list these items and act on all Transformers of an item at once.

#include "transformer/conduit_rec.h"

#include <QList>
#include <QString>

namespace ov::delivery {

struct TOutputFolderItem
{
    QString Folder;
    QString Text;
    QList<int> Indexes; // selector indexes, the first one first
};

QList<TOutputFolderItem> OutputFolderItems(const QList<transformer::TConduitRec>& listed);

// The indexes of the item that holds Transformer `index` (empty for an invalid index).
QList<int> ItemOf(const QList<transformer::TConduitRec>& listed, int index);

} // namespace ov::delivery
