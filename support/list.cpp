// The doubly linked list used for every collection in the driver. A list is
// its header pointer; a null header behaves as an empty list everywhere.
#include "tvsupp.h"

// Callers must keep the returned pointer: with a null list it is the newly made header.
TV_API List* ListAppend(void* data, List* list, mem_handle* handle) {
    if (!list) {
        list = static_cast<List*>(tv_mem_alloc(handle, sizeof(List)));
        if (!list) return nullptr;
        list->first = list->last = nullptr;
        list->count = 0;
    }
    // A long IN list's literals make one element each: they come from the
    // thread's pool and go back to it.
    ListElement* element =
        static_cast<ListElement*>(tv_mem_alloc_pooled(handle, sizeof(ListElement), NODE_LIST_ELEMENT));
    if (!element) return nullptr;
    element->data = data;
    element->next = nullptr;
    element->prev = list->last;
    if (list->last) list->last->next = element;
    else list->first = element;
    list->last = element;
    list->count++;
    return list;
}

// Returns the element after the deleted one, so a loop can delete as it walks. The element must
// belong to this list, which is not checked, and its data is left to the caller.
TV_API ListElement* ListDelete(List* list, ListElement* element, mem_handle* handle) {
    if (!list || !element || list->count == 0) return nullptr;
    ListElement* following = element->next;
    if (element->prev) element->prev->next = element->next;
    else list->first = element->next;
    if (element->next) element->next->prev = element->prev;
    else list->last = element->prev;
    list->count--;
    tv_mem_free(handle, element);
    return following;
}

// Splices list2's elements onto list1 without copying: lists of 2 and 3 elements give a count of
// 5. The header of list2 is not cleared and still points at the moved elements, so go on with the
// returned list only.
TV_API List* ListMerge(List* list1, List* list2) {
    if (!list1) return list2;
    if (!list2 || !list2->first) return list1;
    if (list1->last) {
        list1->last->next = list2->first;
        list2->first->prev = list1->last;
    } else {
        // An empty list1 has no last element to link from, so it takes over list2's first.
        list1->first = list2->first;
    }
    list1->last = list2->last;
    list1->count += list2->count;
    return list1;
}

TV_API void ListEnumerate(List* list, list_enum_fn fn, void* argument) {
    if (!list || !fn) return;
    // The third argument is true for the last element. The next link is read again after fn
    // returns, so fn must not delete the element it is visiting.
    for (ListElement* e = list->first; e; e = e->next) fn(e->data, argument, e->next == nullptr);
}

TV_API ListElement* ListFirst(List* list) { return list ? list->first : nullptr; }
TV_API ListElement* ListLast(List* list) { return list ? list->last : nullptr; }
TV_API ListElement* ListNext(ListElement* element) { return element ? element->next : nullptr; }
TV_API ListElement* ListPrior(ListElement* element) { return element ? element->prev : nullptr; }
TV_API void* ListData(ListElement* element) { return element ? element->data : nullptr; }

// Returns data even when element is null, so the result does not show whether anything was stored.
TV_API void* ListRewrite(ListElement* element, void* data) {
    if (element) element->data = data;
    return data;
}

TV_API int32_t ListCount(List* list) { return list ? list->count : 0; }
