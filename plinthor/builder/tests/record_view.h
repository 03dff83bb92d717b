// Reading the instance parameter record's lists the way the download driver walks them.
#pragma once

#include <string>
#include <vector>

#include "plinthor/builder/instance_params.h"

// Casts each node's Element to T unchecked, so T must be the type the list really stores. A null
// list gives an empty vector, and the end is asked of ParamListAtEnd, not found by a null Next.
template <typename T>
std::vector<T*> ListElements(const ParamList* list) {
  std::vector<T*> out;
  if (!list) return out;
  for (const ParamListNode* n = ParamListFirst(list); !ParamListAtEnd(list, n); n = n->Next)
    out.push_back(static_cast<T*>(n->Element));
  return out;
}

inline std::vector<FbfSetInfo*> FbfSets(const InstanceParams& r) { return ListElements<FbfSetInfo>(r.FbfSetList); }

inline std::vector<std::u16string> ImageFiles(const FbfSetInfo* set) {
  std::vector<std::u16string> out;
  for (ParamString* s : ListElements<ParamString>(set->ImageFiles)) out.push_back(ParamStringValue(s));
  return out;
}
