// The inline name field: it takes focus at once and again after 150 and 300 ms
// unless the user has focused it, and a blur commits only from 350 ms on, so
// the focus moves of the menu that opened it do not end it.
import { useEffect, useRef } from "react";
import { checkedName, maxNameLength } from "./state";

export function NameField({
  name,
  label,
  onCommit,
  onCancel,
}: {
  name: string;
  label: string;
  /** Called with a valid name that differs from the current one. */
  onCommit: (name: string) => void;
  onCancel: () => void;
}) {
  const input = useRef<HTMLInputElement>(null);
  const opened = useRef(Date.now());
  const userFocused = useRef(false);
  const ended = useRef(false);

  useEffect(() => {
    opened.current = Date.now();
    const focus = () => {
      if (userFocused.current || !input.current) return;
      input.current.focus();
      input.current.select();
    };
    focus();
    const timers = [setTimeout(focus, 150), setTimeout(focus, 300)];
    return () => timers.forEach(clearTimeout);
  }, []);

  const end = (commit: boolean) => {
    if (ended.current) return;
    ended.current = true;
    const checked = commit ? checkedName(input.current?.value ?? "") : null;
    if (checked !== null && checked !== name) onCommit(checked);
    else onCancel();
  };

  return (
    <input
      ref={input}
      className="qm-name-field"
      aria-label={label}
      defaultValue={name}
      maxLength={maxNameLength}
      onPointerDown={() => (userFocused.current = true)}
      onKeyDown={(event) => {
        userFocused.current = true;
        if (event.key === "Enter") {
          event.preventDefault();
          end(true);
        } else if (event.key === "Escape") {
          event.preventDefault();
          event.stopPropagation();
          end(false);
        }
      }}
      onBlur={() => {
        if (Date.now() - opened.current >= 350) end(true);
      }}
    />
  );
}
