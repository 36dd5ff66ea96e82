// A labelled single-choice select over plain options.
import {
  Button as AriaButton,
  Label,
  ListBox,
  ListBoxItem,
  Popover,
  Select as AriaSelect,
  SelectValue,
  type Key,
} from "react-aria-components";
import { cn } from "./cn";
import { Icon } from "./icons";

export interface SelectOption {
  id: string;
  name: string;
}

export interface SelectProps {
  label: string;
  /** Keeps the label for assistive technology only. */
  hideLabel?: boolean;
  options: readonly SelectOption[];
  value: string | null;
  onChange: (id: string) => void;
  isDisabled?: boolean;
  className?: string;
}

export function Select({ label, hideLabel, options, value, onChange, isDisabled, className }: SelectProps) {
  return (
    <AriaSelect
      selectedKey={value}
      onSelectionChange={(key: Key | null) => key !== null && onChange(String(key))}
      isDisabled={isDisabled}
      className={cn("qm-select", className)}
    >
      <Label className={cn("qm-label", hideLabel && "qm-visually-hidden")}>{label}</Label>
      <AriaButton className="qm-button qm-button-secondary qm-button-sm qm-select-button">
        <SelectValue className="qm-select-value" />
        <Icon name="chevron-down" />
      </AriaButton>
      <Popover className="qm-popover" offset={6}>
        <ListBox className="qm-listbox" items={options}>
          {(option) => (
            <ListBoxItem id={option.id} textValue={option.name} className="qm-listbox-item">
              {option.name}
            </ListBoxItem>
          )}
        </ListBox>
      </Popover>
    </AriaSelect>
  );
}
