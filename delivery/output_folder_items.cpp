/*
 * Groups the listed Transformers by output folder into delivery items. Each Transformer either
 * starts a new item or is added to the item whose folder SamePath matches. Items keep the order of
 * their first Transformer. ItemOf rebuilds this grouping on each call and returns the indexes of
 * the item holding one Transformer.
 */
#include "delivery/output_folder_items.h"

#include "foundation/file_related.h"

namespace ov::delivery {

QList<TOutputFolderItem> OutputFolderItems(const QList<transformer::TConduitRec>& listed)
{
    QList<TOutputFolderItem> items;
    for (int i = 0; i < listed.size(); ++i) {
        const transformer::TConduitRec& rec = listed[i];
        TOutputFolderItem* item = nullptr;
        // For example, A in C:\out, B in D:\x and C in C:\out give the items "A / C" with {0, 2}
        // and "B" with {1}.
        for (TOutputFolderItem& existing : items) {
            if (foundation::SamePath(existing.Folder, rec.OutputPath))
                item = &existing;
        }
        if (!item) {
            items.append({rec.OutputPath, rec.DisplayName, {i}});
            continue;
        }
        item->Text += QStringLiteral(" / ") + rec.DisplayName;
        item->Indexes.append(i);
    }
    return items;
}

QList<int> ItemOf(const QList<transformer::TConduitRec>& listed, int index)
{
    // An index outside the list is in no item, so the result is empty.
    for (const TOutputFolderItem& item : OutputFolderItems(listed)) {
        if (item.Indexes.contains(index))
            return item.Indexes;
    }
    return {};
}

} // namespace ov::delivery
