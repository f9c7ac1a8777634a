/*
 * Moves bytes through a circular array between one writer and one reader, each advancing its own
 * position. Equal positions mean empty, so one array byte always stays unused to tell full from
 * empty. Data is copied before the position moves, which is what makes it visible to the other
 * side. Alloc and Free take no lock and must not run while either side is active.
 */
#include "handler/ring_buffer.h"

#include <stdlib.h>
#include <string.h>

#include "handler/link_faults.h"

void CRingBuffer::Clear()
{
    m_data = nullptr;
    m_size = 0;
    InterlockedExchange(&m_read, 0);
    InterlockedExchange(&m_write, 0);
}

int CRingBuffer::Alloc(int capacity)
{
    if (capacity <= 0 || capacity > kMaxCapacity) return 0;
    // A bad capacity leaves the old ring in place, but a failed allocation leaves none.
    Free();
    unsigned char* data = static_cast<unsigned char*>(LinkCalloc(LINK_FAULT_RING, static_cast<size_t>(capacity) + 1, 1));
    if (!data) return 0;
    m_data = data;
    m_size = capacity + 1;
    return 1;
}

void CRingBuffer::Free()
{
    free(m_data);
    Clear();
}

int CRingBuffer::GetUsed() const
{
    if (!m_data) return 0;
    LONG read = Load(m_read), write = Load(m_write);
    // Adding m_size keeps the difference positive: with size 101, read 90 and write 10, 21 bytes
    // are used and 79 free.
    return static_cast<int>((write + m_size - read) % m_size);
}

int CRingBuffer::GetFree() const
{
    if (!m_data) return 0;
    LONG read = Load(m_read), write = Load(m_write);
    return static_cast<int>((read + m_size - write - 1) % m_size);
}

// by is below size, so one subtraction is enough: 95 + 10 in size 101 gives 4.
void CRingBuffer::Advance(volatile LONG& position, LONG by, LONG size)
{
    LONG current = position;  // only the owning side moves it
    if (current + by < size) InterlockedExchangeAdd(&position, by);
    else InterlockedExchange(&position, current + by - size);
}

int CRingBuffer::Read(void* destination, int length, int commit)
{
    if (!destination || length <= 0 || GetUsed() < length) return 0;
    LONG position = Load(m_read);
    unsigned char* out = static_cast<unsigned char*>(destination);
    if (position + length < m_size) {
        memcpy(out, m_data + position, length);
    } else {
        LONG first = m_size - position;
        memcpy(out, m_data + position, first);
        memcpy(out + first, m_data, length - first);
    }
    // Moved only after the copy, or the writer could overwrite bytes still being read.
    if (commit) Advance(m_read, length, m_size);
    return 1;
}

int CRingBuffer::Skip(int length)
{
    if (length <= 0 || GetUsed() < length) return 0;
    Advance(m_read, length, m_size);
    return 1;
}

int CRingBuffer::Write(const void* source, int length)
{
    if (!source || length <= 0 || GetFree() < length) return 0;
    LONG position = Load(m_write);
    const unsigned char* in = static_cast<const unsigned char*>(source);
    if (position + length < m_size) {
        memcpy(m_data + position, in, length);
    } else {
        LONG first = m_size - position;
        memcpy(m_data + position, in, first);
        memcpy(m_data, in + first, length - first);
    }
    Advance(m_write, length, m_size);
    return 1;
}

unsigned char* CRingBuffer::GetWritePtr(int length)
{
    if (length <= 0 || GetFree() < length) return nullptr;
    LONG position = Load(m_write);
    // A piece ending exactly at the array's end is refused too. Write may still succeed then,
    // since it can split the data.
    if (position + length >= m_size) return nullptr;
    return m_data + position;
}

int CRingBuffer::CommitWrite(int length)
{
    if (length <= 0 || GetFree() < length) return 0;
    Advance(m_write, length, m_size);
    return 1;
}
