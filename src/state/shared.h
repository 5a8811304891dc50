// The program's shared state: module-level values that the window's handlers and
// procedures read and write. Everything starts empty, false or 0.
#pragma once

#include <QString>
#include <QStringList>

namespace state {

// A count of a run: collections hold far more archives than a 16-bit count could name,
// and a count that stopped would say a number that is not true.
class Counter {
public:
    qint64 value() const { return m_value; }
    void increment() { ++m_value; }
    void reset() { m_value = 0; }
    void set(qint64 v) { m_value = v; }
private:
    qint64 m_value = 0;
};

// A table of texts with slots 0 to kLastSlot; writes outside it are skipped.
class SlotTable {
public:
    static constexpr int kLastSlot = 20000;
    QString at(int slot) const { return slot >= 0 && slot < m_slots.size() ? m_slots.at(slot) : QString(); }
    bool set(int slot, const QString& text)
    {
        if (slot < 0 || slot > kLastSlot) return false;
        if (slot >= m_slots.size()) {
            if (text.isEmpty()) return true;
            m_slots.resize(slot + 1);
        }
        m_slots[slot] = text;
        return true;
    }
    void clear() { m_slots.clear(); }
private:
    QStringList m_slots; // slots past its end are empty: the table is mostly empty
};

inline bool isCleaning = false;      // a cleaning run is active
inline bool abortRequested = false;  // the Abort button stopped the run; true until the next start
inline QString cleanRoot;            // start folder of the run, ending with "/"
inline SlotTable purgeEntries;       // the run's purge list, from slot 1 to the first empty slot
inline SlotTable selectedZips;       // archive names selected in File1
inline SlotTable selectedMembers;    // member selected for viewing (slot 1)
inline QString viewMember;           // the member being viewed; Form2's caption
inline QString curDir;               // current folder without trailing "/"; "" for the root
inline QString curZip;               // archive last listed or cleaned, never with ".bad"
inline Counter badZipCount;
inline Counter doubleZipCount;
inline Counter zipsProcessed;

// Puts every value back to its start value (tests start each case from here).
void resetAll();

} // namespace state
