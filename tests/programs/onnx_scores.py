"""Checks ONNX files of sorvex-predict -export onnx with the onnx package and
scores LIBSVM text with them.

Usage: onnx_scores.py MODEL.onnx DATA.svm OUT [MODEL DATA OUT ...]

Each model passes onnx.checker (with shape inference) and must be one
ai.onnx.ml LinearClassifier from a float input [N, D] to a label [N] and
scores [N, E]. Its outputs on the data (column j is index j as written;
indices beyond D left out) come from onnx.reference where that has the
operator, else from numpy on the node's coefficients. OUT gets a line per
example: the label, the E scores, and the largest over the scores of the sum
of |coefficient * value| and |intercept|, the scale of their rounding.
Exit status 77: no onnx module.
"""
import sys

try:
    import numpy as np
    import onnx
    from onnx import helper, numpy_helper  # noqa: F401
except ImportError as e:
    print(f"onnx_scores.py: {e}", file=sys.stderr)
    sys.exit(77)


def dense(path, d):
    rows = []
    with open(path) as f:
        for line in f:
            x = np.zeros(d, dtype=np.float32)
            for pair in line.split()[1:]:
                i, v = pair.split(":")
                if int(i) < d:
                    x[int(i)] = np.float32(v)
            rows.append(x)
    return np.array(rows, dtype=np.float32).reshape(len(rows), d)


def shape(value):
    t = value.type.tensor_type
    return t.elem_type, [dim.dim_value if dim.HasField("dim_value") else dim.dim_param
                         for dim in t.shape.dim]


def classifier(model):
    g = model.graph
    assert len(g.node) == 1, g.node
    node = g.node[0]
    assert (node.op_type, node.domain) == ("LinearClassifier", "ai.onnx.ml"), node
    assert [i.name for i in g.input] == list(node.input) == ["X"]
    assert [o.name for o in g.output] == list(node.output) == ["label", "scores"]
    elem, dims = shape(g.input[0])
    assert elem == onnx.TensorProto.FLOAT and len(dims) == 2 and dims[0] == "N", dims
    attrs = {a.name: helper.get_attribute_value(a) for a in node.attribute}
    labels = list(attrs.get("classlabels_ints") or
                  [s.decode() for s in attrs.get("classlabels_strings", [])])
    label_elem, label_dims = shape(g.output[0])
    assert label_elem == (onnx.TensorProto.INT64 if "classlabels_ints" in attrs
                          else onnx.TensorProto.STRING)
    e = len(labels)
    assert shape(g.output[1]) == (onnx.TensorProto.FLOAT, ["N", e])
    assert attrs.get("post_transform", b"NONE") == b"NONE"
    coef = np.array(attrs["coefficients"], dtype=np.float32).reshape(e, dims[1])
    icpt = np.array(attrs["intercepts"], dtype=np.float32)
    assert icpt.shape == (e,)
    return dims[1], labels, coef, icpt


def reference(model, x):
    try:
        from onnx.reference import ReferenceEvaluator
    except ImportError:
        return None
    try:
        label, scores = ReferenceEvaluator(model).run(None, {"X": x})
    except Exception as e:  # a version without the ml operator
        print(f"onnx_scores.py: onnx.reference: {e}; numpy instead", file=sys.stderr)
        return None
    return list(label), np.asarray(scores, dtype=np.float64)


def main(args):
    for path, data, out in zip(args[0::3], args[1::3], args[2::3]):
        model = onnx.load(path)
        onnx.checker.check_model(model, full_check=True)
        d, labels, coef, icpt = classifier(model)
        x = dense(data, d)
        c64, x64 = coef.astype(np.float64), x.astype(np.float64)
        bound = np.abs(x64) @ np.abs(c64).T + np.abs(icpt.astype(np.float64))
        got = reference(model, x)
        if got is None:
            scores = x64 @ c64.T + icpt.astype(np.float64)
            got = [labels[k] for k in np.argmax(scores, axis=1)], scores
        label, scores = got
        with open(out, "w") as f:
            for k in range(len(label)):
                values = " ".join(repr(float(s)) for s in scores[k])
                f.write(f"{label[k]} {values} {float(bound[k].max())!r}\n")


if __name__ == "__main__":
    main(sys.argv[1:])
