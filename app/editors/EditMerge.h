#pragma once

namespace Quillet {

// `record` with every listed field in which `current` differs from `basis`
// (the copy an operation started from) taken from `current`: a record that
// arrives never takes away what the user changed while it was on its way.
template <typename Record, typename... Fields>
Record withEditsSince(Record record, const Record &current, const Record &basis, Fields... fields)
{
    ((current.*fields == basis.*fields ? void() : void(record.*fields = current.*fields)), ...);
    return record;
}

} // namespace Quillet
