// Text entry: a labelled `TextField`, and `SearchField`, which clears a
// non-empty text on Escape and lets Escape through when already empty.
import type { Ref } from "react";
import {
  Button as AriaButton,
  Input,
  Label,
  SearchField as AriaSearchField,
  Text,
  TextField as AriaTextField,
} from "react-aria-components";
import { cn } from "./cn";
import { Icon } from "./icons";

export interface TextFieldProps {
  label: string;
  value: string;
  onChange: (value: string) => void;
  placeholder?: string;
  description?: string;
  isDisabled?: boolean;
  isInvalid?: boolean;
  className?: string;
  /** Takes the focus when it appears, as a dialog's first field does. */
  autoFocus?: boolean;
}

export function TextField({ label, value, onChange, placeholder, description, isDisabled, isInvalid, className, autoFocus }: TextFieldProps) {
  return (
    <AriaTextField
      autoFocus={autoFocus}
      value={value}
      onChange={onChange}
      isDisabled={isDisabled}
      isInvalid={isInvalid}
      className={cn("qm-field", className)}
    >
      <Label className="qm-label">{label}</Label>
      <Input placeholder={placeholder} className="qm-input" />
      {description && (
        <Text slot="description" className="qm-field-description">
          {description}
        </Text>
      )}
    </AriaTextField>
  );
}

export interface SearchFieldProps {
  label: string;
  value: string;
  onChange: (value: string) => void;
  placeholder?: string;
  inputRef?: Ref<HTMLInputElement>;
  className?: string;
}

export function SearchField({ label, value, onChange, placeholder, inputRef, className }: SearchFieldProps) {
  return (
    <AriaSearchField value={value} onChange={onChange} aria-label={label} className={cn("qm-search", className)}>
      <Icon name="search" className="qm-search-icon" />
      <Input ref={inputRef} placeholder={placeholder} className="qm-input qm-search-input" />
      <AriaButton className="qm-search-clear" aria-label="Clear search">
        ×
      </AriaButton>
    </AriaSearchField>
  );
}
