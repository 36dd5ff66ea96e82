// Contains a failure of the document view: the view is replaced by a short
// message and the rest of the page keeps working. Any change of the inputs tries
// the view again, so the next document is shown normally.

import { Component, type ReactNode } from "react";

export const DOCUMENT_FAILED = "This document could not be shown.";

interface Props {
  /** The view is tried again when any of these changes. */
  readonly inputs: readonly unknown[];
  readonly children: ReactNode;
}

interface State {
  readonly failed: boolean;
  readonly inputs: readonly unknown[];
}

const sameInputs = (a: readonly unknown[], b: readonly unknown[]) =>
  a.length === b.length && a.every((value, n) => Object.is(value, b[n]));

export class DocumentBoundary extends Component<Props, State> {
  state: State = { failed: false, inputs: this.props.inputs };

  static getDerivedStateFromError(): Partial<State> {
    return { failed: true };
  }

  static getDerivedStateFromProps(props: Props, state: State): Partial<State> | null {
    return sameInputs(props.inputs, state.inputs) ? null : { failed: false, inputs: props.inputs };
  }

  render() {
    if (!this.state.failed) return this.props.children;
    return (
      <div className="skill-markdown" role="alert">
        <p>{DOCUMENT_FAILED}</p>
      </div>
    );
  }
}
