# Independent reference of the skill tree hash, used by the differential test
# (one line per root given):
# SHA-256 over "<path>\0<hex sha256 of content>\0" for every regular file,
# ordered component by component, each component compared as bytes.
import hashlib
import os
import sys



def tree_hash(root):
    files = []
    for folder, dirs, names in os.walk(root):
        for name in names:
            full = os.path.join(folder, name)
            files.append(os.path.relpath(full, root).split(b"/"))
    files.sort()
    tree = hashlib.sha256()
    for parts in files:
        with open(os.path.join(root, *parts), "rb") as handle:
            digest = hashlib.sha256(handle.read()).hexdigest()
        tree.update(b"/".join(parts) + b"\0" + digest.encode() + b"\0")
    return tree.hexdigest()


for argument in sys.argv[1:]:
    print(tree_hash(os.fsencode(argument)))
