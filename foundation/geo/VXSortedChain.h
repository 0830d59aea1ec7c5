#pragma once

// The owned, singly linked chains of the TIFF directory and the GeoKey list:
// nodes ascend by a 16-bit key, keys are unique, the chain deletes its nodes.

namespace Vantrel {
namespace VXSortedChain {

// Links node in at its key's place. A node with the same key is replaced
// (and deleted); true when the chain grew.
template <class Node, class Key>
bool insert(Node*& head, Node* node, Node* Node::*next, Key (Node::*key)() const) {
  Node** link = &head;
  while (*link && ((*link)->*key)() < (node->*key)()) link = &((*link)->*next);
  if (*link && ((*link)->*key)() == (node->*key)()) {
    Node* old = *link;
    node->*next = old->*next;
    *link = node;
    delete old;
    return false;
  }
  node->*next = *link;
  *link = node;
  return true;
}

// The node with the key, or null; the walk stops at the first larger key.
template <class Node, class Key>
Node* find(Node* head, Key wanted, Node* Node::*next, Key (Node::*key)() const) {
  for (Node* n = head; n && (n->*key)() <= wanted; n = n->*next)
    if ((n->*key)() == wanted) return n;
  return nullptr;
}

// Deletes every node.
template <class Node>
void clear(Node*& head, Node* Node::*next) {
  while (head) {
    Node* following = head->*next;
    delete head;
    head = following;
  }
}

}  // namespace VXSortedChain
}  // namespace Vantrel
