// Records of a link on their way from the network thread to the host thread: the
// record format inside the ring, the network thread's overflow queue, and the reader.
#pragma once

#include <windows.h>
#include <stdint.h>
#include <time.h>

#include "handler/ring_buffer.h"

enum {
    LINK_PDU_HEAD_LEN = 4110,  // host-form PDU head kept with a record
    RING_RECORD_PREFIX = 12,
};

// One queued record in the ring, host byte order, followed by the head (when the head
// length is 4110) and the body.
#pragma pack(push, 1)
struct RingRecord {
    int32_t nHeadLen;
    int32_t nBodyLen;
    uint32_t ulSeq;
};
#pragma pack(pop)
static_assert(sizeof(RingRecord) == RING_RECORD_PREFIX, "RingRecord");

// One entry of the overflow queue: one block holding the entry and the copies of the
// head and the body right behind it (one allocation, freed whole).
struct PendingRecord {
    PendingRecord* pNext;
    void* pHead;
    void* pBody;
    int nHeadLen;
    int nBodyLen;
    uint32_t ulSeq;
    int bAnnounce;  // to be announced to the host thread once it is in the ring
};

// Overflow counters of the link's statistics, written by the network thread only.
struct PendingStats {
    volatile LONG nOverflowCount = 0;
    volatile LONG nPendingCount = 0;
    volatile LONG nPendingBytes = 0;
    volatile LONG nPendingMax = 0;
    time_t tmOverflow = 0;
    time_t tmPendingMax = 0;
};

enum EnqueueResult {
    ENQUEUE_FAILED = 0,     // no copy could be made or a ring write failed: retry later
    ENQUEUE_OK = 1,
    ENQUEUE_QUEUE_FULL = 2, // the overflow queue reached its byte limit
};

// The writer side, owned by the network thread: the ring's only writer.
class CRecordWriter {
public:
    // `pendingLimit`: most bytes the overflow queue may hold (0: no limit). A record
    // is always accepted into an empty queue.
    CRecordWriter(CRingBuffer* ring, PendingStats* stats, int pendingLimit);
    ~CRecordWriter();
    CRecordWriter(const CRecordWriter&) = delete;
    CRecordWriter& operator=(const CRecordWriter&) = delete;

    // Room for a whole record straight in the ring, in one piece; nothing committed.
    int ReserveRecord(unsigned char** headOut, int headLen, unsigned char** bodyOut, int bodyCapacity);
    // Queues one record: into the ring behind everything waiting, else at the back of
    // the overflow queue. `inPlace`: head and body already sit in the area that
    // ReserveRecord gave. `announce`: the record is to be announced once it is in the
    // ring (see TakeAnnouncements).
    EnqueueResult EnqueueRecord(const void* head, const void* body, int bodyLength, int inPlace, uint32_t seq,
                                int announce = 0);
    // Moves waiting records into the ring while they fit; 0 when a ring write failed.
    int FlushPending();
    // How many records to be announced have entered the ring since the last call: a
    // record is announced when the reader can take it, not while it still waits in
    // the overflow queue.
    int TakeAnnouncements();
    bool PendingEmpty() const { return m_front == nullptr; }
    size_t PendingSize() const { return m_count; }

private:
    int WriteRecord(const void* head, int headLen, const void* body, int bodyLen, uint32_t seq);
    void RemoveFront();

    CRingBuffer* m_ring;
    PendingStats* m_stats;
    int m_pendingLimit;
    PendingRecord* m_front = nullptr;
    PendingRecord* m_back = nullptr;
    size_t m_count = 0;
    int m_announcements = 0;
};

enum ReadStatus {
    READ_NONE,       // no complete record queued
    READ_TOO_SMALL,  // the next body does not fit the capacity; the record stays queued
    READ_RECORD,     // one record consumed
};

struct ReadOutcome {
    ReadStatus status;
    int nHeadLen;    // 4110 when the head was copied out, else 0
    int nBodyLen;    // of the consumed record, or of the one that did not fit
    uint32_t ulSeq;
};

// The reader side (host thread). `headOut` (4110 bytes) may be null: the head is then
// skipped. A record without head never consumes bytes for one. A missing buffer or a
// capacity of 0 is too small for any queued record, and gives READ_NONE on an empty
// ring.
ReadOutcome ReadRingRecord(CRingBuffer& ring, void* headOut, void* body, int capacity);

// The ring size for one largest body: at least what the traditional rule gives (20
// times, or 4 times once that reaches 2 MiB), and never less than two whole records
// with their prefix and head.
int LinkRingSizeFor(int maxBodySize);
int LinkRingMinimum(int maxBodySize);
// Most bytes the overflow queue of a ring of `ringSize` bytes may hold: four rings, and
// never less than 8 MiB, so that a burst passes while a server that floods a host
// that does not read ends the link instead of exhausting memory.
int LinkPendingLimit(int ringSize);
