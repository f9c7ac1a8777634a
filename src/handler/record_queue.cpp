/*
 * Passes records from one writer to one reader through a byte ring, with a linked list of heap
 * copies for what does not fit. EnqueueRecord first moves waiting records into the ring, then
 * writes the new one there, or appends a copy to the list; this keeps records in order.
 * ReadRingRecord looks at a record's prefix without consuming it and takes the record only when it
 * is complete and fits the caller's buffer. The functions at the end derive the ring size and the
 * list's byte limit.
 */
#include "handler/record_queue.h"

#include <stdlib.h>
#include <string.h>

#include "handler/link_faults.h"
#include "handler/link_log.h"

CRecordWriter::CRecordWriter(CRingBuffer* ring, PendingStats* stats, int pendingLimit)
    : m_ring(ring), m_stats(stats), m_pendingLimit(pendingLimit)
{
}

// Records still waiting are dropped, not delivered. Their removal updates the statistics, so those
// must outlive the writer.
CRecordWriter::~CRecordWriter()
{
    while (m_front) RemoveFront();
}

// Needs a non-empty queue.
void CRecordWriter::RemoveFront()
{
    PendingRecord* front = m_front;
    if (m_stats) {
        LONG count = InterlockedDecrement(&m_stats->nPendingCount);
        // The last record out sets the byte count to exactly 0 instead of subtracting its size.
        if (count <= 0) InterlockedExchange(&m_stats->nPendingBytes, 0);
        else InterlockedExchangeAdd(&m_stats->nPendingBytes, -(front->nHeadLen + front->nBodyLen));
    }
    m_front = front->pNext;
    // Otherwise the next append would link through a freed record.
    if (!m_front) m_back = nullptr;
    --m_count;
    free(front);
}

// The area begins at the write position and is good only while that stays put: a waiting record
// flushed in between would land on it. The head length must match the later in-place call: with a
// head the body starts at 12 + 4110 = 4122, without one at 12. On 0, for instance when the free
// space wraps, the out pointers are untouched.
int CRecordWriter::ReserveRecord(unsigned char** headOut, int headLen, unsigned char** bodyOut, int bodyCapacity)
{
    if (!m_ring || headLen < 0 || bodyCapacity < 0) return 0;
    unsigned char* area = m_ring->GetWritePtr(RING_RECORD_PREFIX + headLen + bodyCapacity);
    if (!area) return 0;
    if (headOut && headLen > 0) *headOut = area + RING_RECORD_PREFIX;
    if (bodyOut && bodyCapacity > 0) *bodyOut = area + RING_RECORD_PREFIX + headLen;
    return 1;
}

// Each Write is visible to the reader at once, so it may see a prefix before its body;
// ReadRingRecord waits for the rest. Callers check beforehand that the whole record fits.
int CRecordWriter::WriteRecord(const void* head, int headLen, const void* body, int bodyLen, uint32_t seq)
{
    RingRecord prefix = {headLen, bodyLen, seq};
    if (!m_ring->Write(&prefix, sizeof prefix)) {
        LinkLog(LOG_LEVEL_ERROR, L"[CYdrLinkwright::EnqueueRecord] writing the record prefix failed: seq = %u", seq);
        return 0;
    }
    if (headLen > 0) {
        if (!head) LinkLog(LOG_LEVEL_ERROR, L"[CYdrLinkwright::EnqueueRecord] no head copy: seq = %u", seq);
        if (!head || !m_ring->Write(head, headLen)) {
            LinkLog(LOG_LEVEL_ERROR, L"[CYdrLinkwright::EnqueueRecord] writing the head failed: seq = %u", seq);
            return 0;
        }
    }
    if (bodyLen > 0) {
        if (!body || !m_ring->Write(body, bodyLen)) {
            LinkLog(LOG_LEVEL_ERROR, L"[CYdrLinkwright::EnqueueRecord] writing the body failed: seq = %u, len = %d",
                    seq, bodyLen);
            return 0;
        }
    }
    return 1;
}

int CRecordWriter::TakeAnnouncements()
{
    int count = m_announcements;
    m_announcements = 0;
    return count;
}

EnqueueResult CRecordWriter::EnqueueRecord(const void* head, const void* body, int bodyLength, int inPlace,
                                           uint32_t seq, int announce)
{
    if (!m_ring) return ENQUEUE_FAILED;
    int headLen = head ? LINK_PDU_HEAD_LEN : 0;
    if (bodyLength < 0) bodyLength = 0;
    int total = RING_RECORD_PREFIX + headLen + bodyLength;

    // FlushPending also answers 1 when records are left, so m_front is tested too: a small record
    // that would fit must not overtake a larger one still waiting.
    if (FlushPending() && !m_front && m_ring->GetFree() >= total) {
        if (inPlace) {
            // Head and body already sit right behind the prefix's place.
            RingRecord prefix = {headLen, bodyLength, seq};
            if (!m_ring->Write(&prefix, sizeof prefix)) return ENQUEUE_FAILED;
            // The prefix has already moved the write position by 12; this publishes the rest, 4210
            // bytes for a head and a 100-byte body. CommitWrite refuses a length of 0, hence the
            // test.
            if (headLen + bodyLength > 0 && !m_ring->CommitWrite(headLen + bodyLength)) {
                LinkLog(LOG_LEVEL_ERROR, L"[CYdrLinkwright::EnqueueRecord] commit failed: seq = %u", seq);
                return ENQUEUE_FAILED;
            }
        } else if (!WriteRecord(head, headLen, body, bodyLength, seq)) {
            return ENQUEUE_FAILED;
        }
        if (announce) ++m_announcements;
        return ENQUEUE_OK;
    }

    LONG waiting = m_stats ? m_stats->nPendingBytes : 0;
    // Prefixes are not counted. With a limit of 8388608 and 8388000 bytes waiting, a bare head of
    // 4110 is refused. Without statistics waiting is 0, so only the new record's own size is
    // weighed.
    if (m_pendingLimit > 0 && m_front && waiting + headLen + bodyLength > m_pendingLimit) {
        LinkLog(LOG_LEVEL_ERROR, L"[CYdrLinkwright::EnqueueRecord] overflow queue full: %d records, %d bytes",
                static_cast<int>(m_count), static_cast<int>(waiting));
        return ENQUEUE_QUEUE_FULL;
    }

    // A body length without a body takes the same way out as a failed allocation. An in-place
    // record that ends up here is copied as well, so head and body must be valid pointers for it
    // too.
    PendingRecord* record = (bodyLength > 0 && !body) ? nullptr : static_cast<PendingRecord*>(
        LinkMalloc(LINK_FAULT_OVERFLOW_COPY, sizeof(PendingRecord) + static_cast<size_t>(headLen) + bodyLength));
    if (!record) {
        LinkLog(LOG_LEVEL_ERROR, L"[CYdrLinkwright::EnqueueRecord] no memory for an overflow copy: len = %d",
                headLen + bodyLength);
        return ENQUEUE_FAILED;
    }
    unsigned char* copies = reinterpret_cast<unsigned char*>(record + 1);
    *record = {nullptr, headLen > 0 ? copies : nullptr, bodyLength > 0 ? copies + headLen : nullptr, headLen,
               bodyLength, seq, announce};
    if (record->pHead) memcpy(record->pHead, head, headLen);
    if (record->pBody) memcpy(record->pBody, body, bodyLength);
    // Taken before linking, since afterwards m_front is always set.
    bool startsOverflow = !m_front;
    if (m_back) m_back->pNext = record;
    else m_front = record;
    m_back = record;
    ++m_count;
    if (m_stats) {
        time_t now = time(nullptr);
        // Counts the times the queue goes from empty to filled, not the records in it.
        if (startsOverflow) {
            InterlockedIncrement(&m_stats->nOverflowCount);
            m_stats->tmOverflow = now;
        }
        InterlockedIncrement(&m_stats->nPendingCount);
        // InterlockedExchangeAdd returns the old value, so the size is added again to get the new
        // total.
        LONG bytes = InterlockedExchangeAdd(&m_stats->nPendingBytes, headLen + bodyLength) + headLen + bodyLength;
        if (bytes > m_stats->nPendingMax) {
            InterlockedExchange(&m_stats->nPendingMax, bytes);
            m_stats->tmPendingMax = now;
        }
    }
    return ENQUEUE_OK;
}

// Stops at the first record that does not fit, without looking for a smaller one behind it, and
// still answers 1.
int CRecordWriter::FlushPending()
{
    if (!m_ring) return 0;
    while (m_front) {
        const PendingRecord& front = *m_front;
        if (m_ring->GetFree() < RING_RECORD_PREFIX + front.nHeadLen + front.nBodyLen) return 1;
        if (!WriteRecord(front.pHead, front.nHeadLen, front.pBody, front.nBodyLen, front.ulSeq)) return 0;
        if (front.bAnnounce) ++m_announcements;
        // The reference front is dangling after this call.
        RemoveFront();
    }
    return 1;
}

ReadOutcome ReadRingRecord(CRingBuffer& ring, void* headOut, void* body, int capacity)
{
    ReadOutcome outcome = {READ_NONE, 0, 0, 0};
    // Read without commit, so every early return leaves the record queued whole.
    RingRecord prefix;
    // Without a record nothing is too small, not even a missing buffer.
    if (!ring.Read(&prefix, sizeof prefix, 0)) return outcome;
    outcome.nBodyLen = prefix.nBodyLen;
    outcome.ulSeq = prefix.ulSeq;
    int headLen = prefix.nHeadLen == LINK_PDU_HEAD_LEN ? LINK_PDU_HEAD_LEN : 0;
    // Tested before completeness, so the caller can learn the needed size while the body is still
    // arriving. A null body is too small even for an empty record.
    if (!body || capacity <= 0 || prefix.nBodyLen > capacity) {
        outcome.status = READ_TOO_SMALL;
        return outcome;
    }
    // READ_NONE here already carries the body length and sequence number. Once this passes, the
    // reads below have their bytes, as only the reader takes any out.
    if (ring.GetUsed() < RING_RECORD_PREFIX + headLen + prefix.nBodyLen) return outcome;  // still being written

    ring.Skip(RING_RECORD_PREFIX);
    if (headLen > 0) {
        if (headOut) {
            ring.Read(headOut, headLen, 1);
            outcome.nHeadLen = headLen;
        } else {
            ring.Skip(headLen);
        }
    }
    if (prefix.nBodyLen > 0) ring.Read(body, prefix.nBodyLen, 1);
    outcome.status = READ_RECORD;
    return outcome;
}

// A body of 100000 gives 2000000 bytes, one of 200000 gives 800000. For 100 the rule gives 2000,
// and the minimum of 2 * (12 + 4110 + 100) = 8444 wins.
int LinkRingSizeFor(int maxBodySize)
{
    int size;
    if (maxBodySize <= 0) size = 0x200000;
    else if (static_cast<long long>(maxBodySize) * 20 < 0x200000) size = maxBodySize * 20;
    else size = static_cast<long long>(maxBodySize) * 4 > CRingBuffer::kMaxCapacity ? CRingBuffer::kMaxCapacity
                                                                                    : maxBodySize * 4;
    int minimum = LinkRingMinimum(maxBodySize);
    return size < minimum ? minimum : size;
}

int LinkRingMinimum(int maxBodySize)
{
    long long body = maxBodySize > 0 ? maxBodySize : 0;
    long long minimum = 2 * (RING_RECORD_PREFIX + LINK_PDU_HEAD_LEN + body);
    // For huge bodies the ring's own maximum wins over the room for two records.
    return minimum > CRingBuffer::kMaxCapacity ? CRingBuffer::kMaxCapacity : static_cast<int>(minimum);
}

// A 2 MiB ring gives 8 MiB, a 10 MiB ring 40 MiB, and from 16 MiB on it stays at 64 MiB.
int LinkPendingLimit(int ringSize)
{
    long long limit = 4LL * (ringSize > 0 ? ringSize : 0);
    if (limit < 8 * 1024 * 1024) limit = 8 * 1024 * 1024;
    if (limit > 64 * 1024 * 1024) limit = 64 * 1024 * 1024;
    return static_cast<int>(limit);
}
