#ifndef CORLA_CORE_PLANO_DIRECTO_H
#define CORLA_CORE_PLANO_DIRECTO_H
/* The walk of ast::aplanar straight over the runtime's subtrees: the nodes a tree cursor
 * would stop at below a node (hidden ones looked through, extras left out with what
 * they hold), in pre-order, with the symbol and field the cursor would give each. The
 * cursor pays a climb and a re-scan of the parent's children per sibling step; here each
 * child slot is read once.
 * Threads: the tree must not change meanwhile. */

#include <stdbool.h>
#include <stdint.h>

#include <tree_sitter/api.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Called per node in pre-order; `padre` is the number its parent got (the node the walk
 * started at is 0). Returns this node's number (the count of nodes given before it plus
 * one), or CORLA_SIN_MEMORIA to stop the walk. */
#define CORLA_SIN_MEMORIA UINT32_MAX
typedef uint32_t (*CorlaEmitirNodo)(void* ctx, uint32_t inicio, uint32_t fin, TSSymbol simbolo, TSFieldId campo,
                                    uint32_t padre);

/* Walks every node below `raiz` (not `raiz` itself). False when memory ran out (what was
 * given stands). */
bool corla_recorrer_debajo(TSNode raiz, CorlaEmitirNodo emitir, void* ctx);

#ifdef __cplusplus
}
#endif

#endif
