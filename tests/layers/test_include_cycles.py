"""No two modules of the client include each other, directly or round a
longer loop: a module is a header and its source file (display.h and
display.cpp), and it depends on every module whose header either includes."""
import pathlib
import re
import unittest

CLIENT = pathlib.Path(__file__).resolve().parents[2] / "client"
INCLUDE = re.compile(r'^\s*#\s*include\s+"(client/[^"]+)\.h"', re.M)


def module_graph(root):
    graph = {}
    for path in list(root.rglob("*.h")) + list(root.rglob("*.cpp")):
        module = str(path.relative_to(root.parent).with_suffix(""))
        needs = graph.setdefault(module, set())
        needs.update(m for m in INCLUDE.findall(path.read_text(errors="replace")) if m != module)
    return graph


def find_loop(graph):
    """A list of modules that lead back to the first, or None."""
    state = {}

    def visit(module, path):
        state[module] = "open"
        for needed in sorted(graph.get(module, ())):
            if state.get(needed) == "open":
                return path[path.index(needed):] + [needed]
            if needed not in state:
                loop = visit(needed, path + [needed])
                if loop:
                    return loop
        state[module] = "done"
        return None

    for module in sorted(graph):
        if module not in state:
            loop = visit(module, [module])
            if loop:
                return loop
    return None


class IncludeLoops(unittest.TestCase):
    def test_the_finder_sees_a_loop(self):
        cases = [
            ({"a": {"b"}, "b": {"a"}}, ["a", "b", "a"]),
            ({"a": {"b"}, "b": {"c"}, "c": {"a"}}, ["a", "b", "c", "a"]),
            ({"a": {"b", "c"}, "b": {"c"}, "c": set()}, None),
        ]
        for graph, loop in cases:
            with self.subTest(graph=graph):
                self.assertEqual(find_loop(graph), loop)

    def test_the_client_has_no_loop(self):
        graph = module_graph(CLIENT)
        self.assertIn("client/listing/display", graph)
        self.assertIsNone(find_loop(graph))


if __name__ == "__main__":
    unittest.main()
